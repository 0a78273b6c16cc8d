/*
 * Resolves references as RFC 3986 does: SplitUri cuts a text into its five parts, ResolveUri takes
 * each part of the target from the reference or from the base, RemoveDotSegments cleans the
 * resulting path, and JoinUri writes the parts back. The Has flags travel along, so an empty query
 * or fragment survives the round trip. SchemeOf and IsHttpAddress reuse the same reading of scheme
 * and authority.
 */
#include "base/UriResolve.h"

#include "base/TextRoutines.h"

namespace base {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of a leading "scheme:" without its colon, or 0 when the text
// does not begin with a scheme (a letter, then letters, digits, + - .).
std::size_t SchemeLength(std::string_view text) {
  // Example: "http:g" gives 4, while "a/b:c" gives 0 because the "/" ends the scan before any
  // colon.
  if (text.empty() || !IsAlpha(text[0])) return 0;
  std::size_t i = 1;
  while (i < text.size() && (IsAlpha(text[i]) || IsDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
    ++i;
  return i < text.size() && text[i] == ':' ? i : 0;
}

// The path of a base with an authority and an empty path merges as "/".
std::string MergePaths(const TUriParts& base, std::string_view path) {
  if (base.HasAuthority && base.Path.empty()) return "/" + std::string(path);
  const std::size_t slash = base.Path.rfind('/');
  if (slash == std::string::npos) return std::string(path);
  // Everything after the base path's last "/" is replaced, so "/b/c/d" with "g" gives "/b/c/g"; a
  // base path without any "/" gives the reference path alone.
  return base.Path.substr(0, slash + 1) + std::string(path);
}

}  // namespace

TUriParts SplitUri(std::string_view reference) {
  TUriParts parts;
  // The fragment is cut first and the query next, so a "?" after the "#" stays in the fragment,
  // and neither can be taken for part of the path or the authority.
  if (const std::size_t hash = reference.find('#'); hash != std::string_view::npos) {
    parts.HasFragment = true;
    parts.Fragment = reference.substr(hash + 1);
    reference = reference.substr(0, hash);
  }
  if (const std::size_t question = reference.find('?'); question != std::string_view::npos) {
    parts.HasQuery = true;
    parts.Query = reference.substr(question + 1);
    reference = reference.substr(0, question);
  }
  if (const std::size_t scheme = SchemeLength(reference); scheme != 0) {
    parts.HasScheme = true;
    parts.Scheme = reference.substr(0, scheme);
    reference.remove_prefix(scheme + 1);
  }
  if (reference.substr(0, 2) == "//") {
    parts.HasAuthority = true;
    const std::size_t slash = reference.find('/', 2);
    // The authority runs to the next "/". The query and fragment are gone by now, so "//h?q" gives
    // the authority "h".
    parts.Authority = reference.substr(2, slash == std::string_view::npos ? std::string_view::npos : slash - 2);
    reference = slash == std::string_view::npos ? std::string_view() : reference.substr(slash);
  }
  parts.Path = reference;
  return parts;
}

std::string JoinUri(const TUriParts& parts) {
  std::string result;
  if (parts.HasScheme) result += parts.Scheme + ":";
  if (parts.HasAuthority) result += "//" + parts.Authority;
  result += parts.Path;
  if (parts.HasQuery) result += "?" + parts.Query;
  if (parts.HasFragment) result += "#" + parts.Fragment;
  return result;
}

std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    // Each branch removes a leading piece of in, so the loop always ends; leading "../" and "./"
    // are dropped with nothing written.
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      // Only the "/." goes, and the "/" that begins the next segment is left.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      // "/../x" and "/.." climb one segment: drop the last one written.
      if (in.size() == 3)
        in = "/";
      else
        in.remove_prefix(3);
      const std::size_t slash = out.rfind('/');
      // Erasing from the last "/" removes the last segment along with its slash; when out holds no
      // "/", it becomes empty.
      out.erase(slash == std::string::npos ? 0 : slash);
      // After a "/.." the rest still begins with "/", which stays to be copied.
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Copy the first segment with its leading "/", up to the next "/".
      const std::size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      // Example: with "/a/b/../c", "/a" and "/b" are copied, "/../c" turns into "/c" and cuts out
      // back to "/a", and "/c" is then copied to give "/a/c".
      const std::size_t length = next == std::string_view::npos ? in.size() : next;
      out += in.substr(0, length);
      in.remove_prefix(length);
    }
  }
  return out;
}

std::string ResolveUri(std::string_view baseText, std::string_view referenceText) {
  const TUriParts base = SplitUri(baseText);
  const TUriParts ref = SplitUri(referenceText);
  TUriParts target;
  // Each branch takes from the reference as much as it supplies and the rest from the base, in the
  // order scheme, authority, path, query.
  if (ref.HasScheme) {
    target = ref;
    target.Path = RemoveDotSegments(ref.Path);
  } else {
    if (ref.HasAuthority) {
      target.HasAuthority = true;
      target.Authority = ref.Authority;
      target.Path = RemoveDotSegments(ref.Path);
      target.HasQuery = ref.HasQuery;
      target.Query = ref.Query;
    } else {
      if (ref.Path.empty()) {
        // An empty reference path, as in "?y" or "#f", keeps the base path, and also the base
        // query unless the reference brings its own.
        target.Path = base.Path;
        target.HasQuery = ref.HasQuery || base.HasQuery;
        target.Query = ref.HasQuery ? ref.Query : base.Query;
      } else {
        target.Path = RemoveDotSegments(ref.Path[0] == '/' ? ref.Path : MergePaths(base, ref.Path));
        target.HasQuery = ref.HasQuery;
        target.Query = ref.Query;
      }
      target.HasAuthority = base.HasAuthority;
      target.Authority = base.Authority;
    }
    target.HasScheme = base.HasScheme;
    target.Scheme = base.Scheme;
  }
  target.HasFragment = ref.HasFragment;
  target.Fragment = ref.Fragment;
  return JoinUri(target);
}

std::string SchemeOf(std::string_view address) {
  // SchemeLength gives 0 when there is no scheme, so the substring is then empty.
  return base::LowerCase(address.substr(0, SchemeLength(address)));
}

bool IsHttpAddress(std::string_view address) {
  const TUriParts parts = SplitUri(address);
  const std::string scheme = base::LowerCase(parts.Scheme);
  return (scheme == "http" || scheme == "https") && parts.HasAuthority && !parts.Authority.empty();
}

}  // namespace base
