/*
 * Parses the get tool's command line into GetOptions. Long options may carry their value after
 * "=", and any option that takes a value may also take it from the next argument. Each value is
 * validated as it is read, and combinations are checked only after every argument is seen. Helpers
 * read whole numbers, seconds, rates, extension lists and header lines. ReadAddressList serves -i
 * files, ProxyFromEnvironment picks a proxy from the usual environment variables, and
 * ApplyGetOverrides lays the given options over the settings record. The file also holds the usage
 * text.
 */
#include "get/GetOptions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/TextRoutines.h"
#include "net/HttpUrl.h"
#include "settings/OptionRules.h"

namespace get {

namespace {

// A whole decimal number in [low, high], nothing else around it.
std::optional<long> WholeNumber(const std::string& text, long low, long high) {
  // At most nine digits keeps the value far inside a long's range, so strtol needs no overflow
  // check. A sign, a blank or a decimal point fails the digit test.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
    return std::nullopt;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < low || value > high) return std::nullopt;
  return value;
}

// "--ext" accepts "flv,.MP4": each piece lower-cased, with its leading dot.
// Empty pieces are refused: they would match nothing and hide a typing slip.
std::optional<std::string> NormaliseExtensions(const std::string& text) {
  std::vector<std::string> pieces;
  base::SplitCommaList(text, pieces);
  // A list that splits into no pieces is refused outright.
  if (pieces.empty()) return std::nullopt;
  for (std::string& piece : pieces) {
    piece = base::Trim(piece);
    if (piece.empty() || piece == ".") return std::nullopt;
    // Each piece is trimmed, and a missing leading dot is added: "flv" becomes ".flv", ".mp4"
    // stays as it is. Letter case is left as typed.
    if (piece.front() != '.') piece.insert(piece.begin(), '.');
  }
  return base::JoinCommaList(pieces);
}

// Seconds above 0 and up to a day, as milliseconds (at least 1).
std::optional<int> Seconds(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  // The end pointer is read below only when the text is not empty, by which point strtod has set
  // it.
  const double seconds = text.empty() ? 0 : std::strtod(text.c_str(), &end);
  // Trailing characters, a range error, "inf" or "nan" (which strtod accepts), zero, negatives and
  // anything over a day are all refused.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400)
    return std::nullopt;
  // The result is rounded to the nearest millisecond and never drops to zero. "2.5" gives 2500,
  // while "0.0004" rounds to 0 and is raised to 1.
  return std::max(1, static_cast<int>(std::lround(seconds * 1000)));
}

// A header line of -H: a field name of token characters, a colon, and a
// value without line breaks (which would add lines of their own).
bool IsHeaderLine(const std::string& line) {
  if (line.find_first_of("\r\n") != std::string::npos) return false;
  const auto colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    // Control bytes, space, DEL and above, and the separator characters are refused in the field
    // name, so "X Id: 1" and "a/b: c" fail. The value after the colon is checked only for line
    // breaks.
    if (c <= 0x20 || c >= 0x7F || std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) !=
                                      std::string_view::npos)
      return false;
  }
  return true;
}

// The option names that take a value.
bool TakesValue(std::string_view name) {
  // An option missing from this list takes no value, so "--quiet=1" is a usage error. Short
  // options here can take their value only from the next argument, since only "--" names are split
  // at "=".
  static constexpr std::string_view kNames[] = {
      "-O",        "-i",         "--user",           "--ext",    "--slots",   "--out",
      "--proxy",   "--proxy-user", "--proxy-password", "--policy", "--timeout", "--retries",
      "--connections", "-H",        "--header",   "--max-redirect",   "--connect-timeout", "--limit-rate",
      "--referer", "--user-agent", "--cookies"};
  for (std::string_view n : kNames)
    if (n == name) return true;
  return false;
}

}  // namespace

GetParseResult ParseGetArguments(const std::vector<std::string>& arguments) {
  GetParseResult result;
  GetOptions& o = result.options;
  // Sets the kind and message, then returns a copy of the whole result, so each error path is one
  // return. Options read before the error remain in it.
  auto usage = [&result](std::string error) {
    result.kind = GetParseResult::Kind::Usage;
    result.error = std::move(error);
    return result;
  };

  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    // An argument not starting with '-' is an address, and after "--" every argument is one, even
    // "-x". An empty argument fails either way.
    if (optionsEnded || arg.empty() || arg[0] != '-') {
      if (arg.empty()) return usage("an empty address was given");
      o.Addresses.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }

    std::string name = arg;
    std::optional<std::string> value;
    // The split is at the first "=", so "--header=A: b=c" keeps "A: b=c" as the value.
    if (arg.rfind("--", 0) == 0) {
      const auto eq = arg.find('=');
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
      }
    }
    if (TakesValue(name)) {
      if (!value) {
        if (i + 1 >= arguments.size()) return usage(name + " needs a value");
        // The next argument is taken even if it starts with '-', so "-O --direct" names a file
        // called "--direct". The index skips it.
        value = arguments[++i];
      }
    } else if (value) {
      return usage(name + " takes no value");
    }

    if (name == "-h" || name == "--help") {
      o.Help = true;
    } else if (name == "--version") {
      o.Version = true;
    } else if (name == "-q" || name == "--quiet") {
      o.Quiet = true;
    } else if (name == "-v" || name == "--verbose") {
      o.Verbose = true;
    } else if (name == "--list") {
      o.List = true;
    } else if (name == "-H" || name == "--header") {
      // Line breaks are tested before the general header check so that they get their own message.
      if (value->find_first_of("\r\n") != std::string::npos)
        return usage(name + " must not hold a line break (CR or LF)");
      if (!IsHeaderLine(*value)) return usage(name + " needs \"Name: value\"");
      o.Headers.push_back(*value);
    } else if (name == "--referer" || name == "--user-agent") {
      // Fields of their own, laid over the program's before any -H.
      if (value->find_first_of("\r\n") != std::string::npos)
        return usage(name + " must not hold a line break (CR or LF)");
      if (value->empty()) return usage(name + " needs a value");
      // These lines are inserted at the front, so they precede every -H line whatever the
      // command-line order. Of a --referer and a --user-agent, the one given later ends up first.
      o.Headers.insert(o.Headers.begin(), (name == "--referer" ? "Referer: " : "User-Agent: ") + *value);
    } else if (name == "--cookies") {
      if (value->empty()) return usage("--cookies needs a file name");
      o.CookiesFile = *value;
    } else if (name == "--max-redirect") {
      // For example, "--max-redirect 0" is accepted, while "-1" fails the digit test and "101"
      // fails the range.
      const auto count = WholeNumber(*value, 0, 100);
      if (!count) return usage("--max-redirect needs a number from 0 to 100");
      o.MaxRedirect = static_cast<int>(*count);
    } else if (name == "--connect-timeout") {
      o.ConnectTimeoutMs = Seconds(*value);
      if (!o.ConnectTimeoutMs) return usage("--connect-timeout needs a number of seconds above 0");
    } else if (name == "--direct") {
      o.Direct = true;
    } else if (name == "--insecure") {
      o.Insecure = true;
    } else if (name == "-c" || name == "--continue") {
      o.Continue = true;
    } else if (name == "--limit-rate") {
      o.LimitRate = ParseRate(*value);
      if (!o.LimitRate) return usage("--limit-rate needs bytes per second, with k or m for KiB or MiB (e.g. 500k)");
    } else if (name == "--retries") {
      // The upper bounds for retries and connections come from the shared settings rules, not
      // literals here.
      const auto retries = WholeNumber(*value, 0, settings::kMaxRetries);
      if (!retries) return usage("--retries needs a number from 0 to 100");
      o.Retries = static_cast<int>(*retries);
    } else if (name == "--connections") {
      const auto connections = WholeNumber(*value, 1, settings::kMaxConnectionsPerFile);
      if (!connections) return usage("--connections needs a number from 1 to 16");
      o.Connections = static_cast<int>(*connections);
    } else if (name == "-O") {
      if (value->empty()) return usage("-O needs a file name");
      o.OutputFile = *value;
    } else if (name == "-i") {
      if (value->empty()) return usage("-i needs a file name");
      o.InputFiles.push_back(*value);
    } else if (name == "--user") {
      const auto colon = value->find(':');
      // The split is at the first colon, so "me:a:b" gives user "me" and password "a:b". "me:" is
      // accepted with an empty password, but ":pw" is refused.
      if (colon == std::string::npos || colon == 0) return usage("--user needs USER:PASSWORD");
      o.ServerUser = value->substr(0, colon);
      o.ServerPassword = value->substr(colon + 1);
    } else if (name == "--ext") {
      o.ActiveList = NormaliseExtensions(*value);
      if (!o.ActiveList) return usage("--ext needs a list of extensions such as .flv,.mp4");
    } else if (name == "--slots") {
      const auto slots = WholeNumber(*value, 1, 250);
      if (!slots) return usage("--slots needs a number from 1 to 250");
      o.Slots = static_cast<int>(*slots);
    } else if (name == "--out") {
      if (value->empty()) return usage("--out needs a folder");
      o.OutputDir = *value;
    } else if (name == "--proxy") {
      // HOST or HOST:PORT; the port defaults to 80 as the download clients' does.
      std::string host = *value;
      std::string port = "80";
      // The split is at the last colon. "proxy.lan" keeps port 80, "proxy.lan:3128" gives 3128,
      // and ":8080" is refused because its host is empty.
      const auto colon = host.rfind(':');
      if (colon != std::string::npos) {
        port = host.substr(colon + 1);
        host.resize(colon);
        // WholeNumber only validates here; the port is stored as the digits typed, so "03128"
        // stays "03128".
        if (!WholeNumber(port, 1, 65535)) return usage("--proxy needs HOST:PORT with a port from 1 to 65535");
      }
      if (host.empty()) return usage("--proxy needs HOST:PORT");
      o.ProxyHost = host;
      o.ProxyPort = port;
    } else if (name == "--proxy-user") {
      o.ProxyUser = *value;
    } else if (name == "--proxy-password") {
      o.ProxyPassword = *value;
    } else if (name == "--policy") {
      // Each policy is stored as the number the OverwriteExistingFile key uses: 0 rename, 1
      // overwrite, 2 skip.
      if (*value == "rename")
        o.Policy = 0;
      else if (*value == "overwrite")
        o.Policy = 1;
      else if (*value == "skip")
        o.Policy = 2;
      else
        return usage("--policy needs rename, overwrite or skip");
    } else if (name == "--timeout") {
      const auto ms = Seconds(*value);
      if (!ms) return usage("--timeout needs a number of seconds above 0");
      // The --timeout value becomes the stall time, measured in milliseconds like the connect
      // time-out.
      o.StallMs = *ms;
    } else {
      return usage("unknown option " + name);
    }
  }

  // Help and version are honoured only after every argument parses, so a bad option anywhere still
  // gives a usage error. Help is checked before version.
  if (o.Help) {
    result.kind = GetParseResult::Kind::Help;
    return result;
  }
  if (o.Version) {
    result.kind = GetParseResult::Kind::Version;
    return result;
  }
  // Pairs of options are checked only after the loop, since they may come in any order.
  if (!o.OutputFile.empty() && !o.Direct) return usage("-O needs --direct");
  if (o.List && o.Direct) return usage("--list lists the links of pages; it does not go with --direct");
  // With -i the addresses are not all known yet, so the count check waits until the files have
  // added theirs.
  if (o.InputFiles.empty()) {
    std::string error = CheckAddressCount(o);
    if (!error.empty()) return usage(std::move(error));
  }
  return result;
}

std::optional<std::uint64_t> ParseRate(const std::string& text) {
  std::string digits = text;
  std::uint64_t unit = 1;
  if (!digits.empty()) {
    // The suffix multiplies the number: "500k" gives 512,000, "5M" gives 5,242,880, and "0" gives
    // 0. A lone "k" leaves no digits and is refused.
    const char suffix = digits.back();
    if (suffix == 'k' || suffix == 'K') unit = 1024;
    if (suffix == 'm' || suffix == 'M') unit = 1024 * 1024;
    if (unit != 1) digits.pop_back();
  }
  // Twelve digits and a suffix are far beyond any link and cannot overflow.
  if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // Twelve digits times 1,048,576 stays near 1.05e18, well inside 64 bits.
  return std::stoull(digits) * unit;
}

void ReadAddressList(std::istream& in, std::vector<std::string>& addresses) {
  for (std::string line; std::getline(in, line);) {
    std::string address = base::Trim(line);
    // Lines are trimmed first, so an indented "#" line is skipped too, and surrounding blanks
    // never reach an address.
    if (address.empty() || address.front() == '#') continue;
    addresses.push_back(std::move(address));
  }
}

std::string CheckAddressCount(const GetOptions& options) {
  if (options.Addresses.empty()) return "no address given";
  if (!options.OutputFile.empty() && options.Addresses.size() != 1) return "-O takes exactly one address";
  return {};
}

std::optional<EnvironmentProxy> ProxyFromEnvironment(const std::vector<std::string>& addresses,
                                                     const std::function<std::string(const char*)>& variable) {
  // An empty address list leaves allHttps false, so only http_proxy is read.
  bool allHttps = !addresses.empty();
  for (const std::string& address : addresses) allHttps = allHttps && net::ParseURL(address).Proto == "https";
  std::string value = allHttps ? variable("https_proxy") : variable("http_proxy");
  // Only the https variable falls back to its upper-case name; http_proxy has no fallback here.
  if (value.empty() && allHttps) value = variable("HTTPS_PROXY");
  value = base::Trim(value);
  if (value.empty()) return std::nullopt;

  std::vector<std::string> exceptions;
  // Lower-case no_proxy wins when set; NO_PROXY is read only when it is empty.
  base::SplitCommaList(variable("no_proxy").empty() ? variable("NO_PROXY") : variable("no_proxy"), exceptions);
  bool allExcepted = !addresses.empty();
  for (const std::string& address : addresses) {
    const std::string host = base::LowerCase(net::ParseURL(address).Host);
    bool excepted = false;
    for (std::string entry : exceptions) {
      entry = base::LowerCase(base::Trim(entry));
      // A "*" entry drops the proxy at once, but only once some address is checked; with no
      // addresses the loop never runs.
      if (entry == "*") return std::nullopt;
      // A leading dot is dropped, so ".example.com" and "example.com" both match example.com and
      // "a.example.com". Neither matches "badexample.com", because a dot must precede the match.
      if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
      if (entry.empty()) continue;
      excepted = excepted || host == entry ||
                 (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
                  host[host.size() - entry.size() - 1] == '.');
    }
    // The proxy is turned off only when every address is excepted; one uncovered host keeps it for
    // the whole run.
    allExcepted = allExcepted && excepted;
  }
  if (allExcepted) return std::nullopt;

  // A value without a scheme is read as http, so "proxy.lan:3128" parses. The user and password
  // are URL-decoded, so "p%40ss" becomes "p@ss".
  const net::THttpUrl url = net::ParseURL(value.find("://") == std::string::npos ? "http://" + value : value);
  if (url.Host.empty()) return std::nullopt;
  return EnvironmentProxy{url.Host, url.Port.empty() ? "80" : url.Port, base::UrlDecode(url.User),
                          base::UrlDecode(url.Pass)};
}

void ApplyGetOverrides(const GetOptions& options, settings::TApplicationOptions& record) {
  // Only options that were given replace keys; each unset optional leaves the settings.ini value
  // in place.
  if (options.ActiveList) record.ActiveList = *options.ActiveList;
  if (options.Slots) record.MaxThreads = *options.Slots;
  if (options.OutputDir) record.OutputDir = *options.OutputDir;
  if (options.ProxyHost) {
    // The proxy host and port are always set together, because the parser fills both whenever
    // --proxy is given.
    record.Proxy = *options.ProxyHost;
    record.ProxyPort = *options.ProxyPort;
  }
  if (options.ProxyUser) record.Username = *options.ProxyUser;
  if (options.ProxyPassword) record.Password = *options.ProxyPassword;
  if (options.Policy) record.OverwriteExistingFile = *options.Policy;
  if (options.Retries) record.Retries = *options.Retries;
  if (options.Connections) record.ConnectionsPerFile = *options.Connections;
  // Nobody is there to answer the download selection prompt.
  record.LeechPrompt = 0;
}

std::string GetUsageSynopsis() {
  return "Usage: velmora-get [options] PAGE-ADDRESS...\n"
         "       velmora-get [options] --direct FILE-ADDRESS...\n";
}

// The long help repeats the synopsis and then lists options and exit statuses by hand, so changes
// to the parser or to ExitStatusFor must be mirrored in this text.
std::string GetUsageText() {
  return GetUsageSynopsis() + R"(
Fetches each page, picks out every link that carries one of the active media
extensions or ends .m3u8 or .mpd (an HLS or DASH stream), and downloads those
files into FOLDER/HOST/, one folder per site, as the Velmora desktop program
does; FOLDER is the current folder unless --out
names another. Files are written as NAME.$$$ and renamed when complete; a
failed transfer leaves its .$$$ file behind (unless nothing had arrived), and
-c continues it. A stream's segments are fetched over up to StreamConnections
connections (default 4; StreamMaxHeight caps the picture's height) into
NAME.mp4.$$$ (and NAME.audio.$$$ for separate audio) with a journal, and
joined into NAME.mp4 with ffmpeg; without ffmpeg the tracks are kept as they
are, and a line says so.
Addresses may be http:// or https://; https certificates are checked against
the system's store (SSL_CERT_FILE and SSL_CERT_DIR are honoured).

Options:
  --direct              take each address as a file to download, not as a page;
                        every such address is downloaded whatever its extension,
                        or without one, named after the last segment of its
                        path ("index.html" when that is empty); a stream (a
                        path ending .m3u8 or .mpd, or an answer that is an HLS
                        playlist or DASH manifest) becomes one NAME.mp4, NAME
                        being the folder that holds the playlist
                        (.../harbour/index.m3u8: harbour.mp4)
  -O FILE               with --direct and one address: write that file to FILE
                        (an existing FILE is replaced once the file is complete;
                        a folder is refused); "-O -" writes it to the standard
                        output once complete (made in $TMPDIR first; -c does
                        not apply), and every line goes to the standard error
  -i FILE               read further addresses from FILE, one a line; blank lines
                        and lines beginning with "#" are skipped ("-i -" reads
                        the standard input)
  --list                print the media links each page gives, one a line, on
                        the standard output, and download nothing
  --user USER:PASSWORD  credentials for the web servers (Basic or NTLM, as the
                        server asks)
  --ext LIST            active extensions, e.g. .flv,.mp4 (ActiveList)
  --slots N             transfers at once, 1 to 250 (MaxThreads)
  --out DIR             output folder, created when missing (default: the
                        current folder)
  --proxy HOST[:PORT]   HTTP proxy for pages and files (Proxy, ProxyPort); the
                        port is 80 when not given
  --proxy-user USER     proxy user name (Username)
  --proxy-password PW   proxy password (Password)
  --policy P            when the file exists: rename (a numbered new name),
                        overwrite, or skip (OverwriteExistingFile)
  -H, --header "Name: value"
                        send this header field with every request to the
                        servers, in place of one of the same name; "Name:"
                        alone leaves that field out; may be given again
  --referer URL         send "Referer: URL" with every request to the servers
  --user-agent TEXT     send "User-Agent: TEXT" in place of the program's own
  --cookies FILE        send the cookies of FILE (the cookies.txt format:
                        domain, subdomains, path, secure, expiry, name, value
                        by tabs) with the requests to their servers
  --max-redirect N      follow at most N relocations, 0 to 100 (default 5)
  --connect-timeout SECONDS
                        give up a connection (name lookup, connect, TLS
                        handshake) not made within this time
  --timeout SECONDS     give up a page or transfer after this long without
                        progress (default 30)
  --retries N           try a transfer again up to N times, 0 to 100, when it
                        failed for a reason that may pass (a refused or reset
                        connection, a stall, a cut body, 5xx, 408, 429),
                        continuing where it stopped (Retries, default 5)
  --limit-rate RATE     keep all transfers together (pages included) to RATE
                        bytes per second; k or K for KiB/s, m or M for MiB/s,
                        e.g. 500k or 5M; 0 for no limit (SpeedLimit, in KB/s)
  --connections N       fetch a large file over up to N connections at once,
                        1 to 16, when the server takes ranges; 1 never splits
                        (ConnectionsPerFile, default 4; files from
                        SplitThresholdMB, default 16 MiB, on)
  -c, --continue        continue the NAME.$$$ files an earlier run of the same
                        addresses left behind (after checking that they still
                        match the server's file), and do not fetch again files
                        that are already there
  --insecure            for this run only, accept any https certificate: its
                        authority, expiry and host name are not checked (said
                        so on the standard error)
  -q, --quiet           print error lines only
  -v, --verbose         print the head of every request and answer on the
                        standard error (credentials hidden)
  -h, --help            show this text
      --version         show the version

The options in brackets override the keys of "settings.ini" of the Velmora
desktop program, which velmora-get reads and never writes: the one in the
program's folder (the folder of velmora-get, or $VELMORA_HOME when set), or
${XDG_CONFIG_HOME:-~/.config}/velmora/settings.ini when that folder cannot be
written. Its OutputDir is the desktop program's and is not used here.

Environment: without --proxy and without a proxy in settings.ini, http_proxy
names the proxy (https_proxy or HTTPS_PROXY when every address is https), as
"[http://][USER:PASSWORD@]HOST[:PORT]"; one proxy serves the whole run.
no_proxy ("*", or names and domains separated by commas) turns it off when it
covers the host of every address given.

On a terminal one line per slot shows the file, its progress, speed and time
left; otherwise one line is printed per finished or skipped file. Error lines
go to the standard error.

Exit status: 0 only when everything asked for was done (skipped files
included); otherwise the kind of the failure:
   1  a failure of another kind (a web page where a clip was expected, too
      many relocations, the run was interrupted)
   2  bad usage
   3  an unsupported scheme or an invalid address (nothing is sent)
   6  a host name, or the proxy's, could not be resolved
   7  no connection: refused, unreachable or timed out (also to the proxy)
  10  failures of several of these kinds in one run
  18  a transfer ended short of its length, or stalled once it had begun
  22  an HTTP error status (4xx, 5xx)
  23  a file could not be made or written (a full disk, a file-size limit, an
      -O that names a folder, the standard output)
  35  TLS: a refused certificate or a failed handshake

Example:
  velmora-get --out ~/clips --ext .flv,.mp4 http://example.com/videos.html
)";
}

}  // namespace get
