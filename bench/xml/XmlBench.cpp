// Times the XML scanner on generated update manifests whose File element holds
// many attributes: written in descending name order (each new name the
// smallest so far), in a shuffled order, and as declared defaults the tag
// leaves out. Times are the best of several runs, in CPU time of the scanning
// thread. Prints one "name value" pair per line for run.sh.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "base/XmlScanner.h"

namespace {

// Four lower-case letters from a number below 26^4, in the number's order.
std::string Name(int n) {
  std::string name(4, 'a');
  for (int k = 3; k >= 0; --k, n /= 26) name[k] = static_cast<char>('a' + n % 26);
  return name;
}

std::vector<int> Descending(int count) {
  std::vector<int> order(count);
  for (int i = 0; i < count; ++i) order[i] = count - 1 - i;
  return order;
}

std::vector<int> Shuffled(int count) {
  std::vector<int> order = Descending(count);
  std::shuffle(order.begin(), order.end(), std::mt19937(count));
  return order;
}

// A manifest whose File element holds the attributes named in `order`, with
// values of one or two digits: about 8 bytes an attribute.
std::string Manifest(const std::vector<int>& order) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Updates>\n <Instructions>\n  <File";
  for (int n : order) doc += " " + Name(n) + "=\"" + std::to_string(n % 100) + "\"";
  doc += "/>\n </Instructions>\n</Updates>\n";
  return doc;
}

// `count` attributes declared with defaults for File; the tag gives every
// other one.
std::string DeclaredDefaults(int count) {
  std::string doc = "<!DOCTYPE Updates [<!ATTLIST File";
  for (int n = 0; n < count; ++n) doc += " " + Name(n) + " CDATA 'd'";
  doc += ">]>\n<Updates><File";
  for (int n = count - 1; n >= 0; n -= 2) doc += " " + Name(n) + "=\"g\"";
  doc += "/></Updates>\n";
  return doc;
}

double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

volatile std::size_t g_sink = 0;

// Milliseconds of the best of `runs` scans of `doc`, every part read and the
// File element's attributes looked up once each; `attrs` gets their number.
double ScanMs(const std::string& doc, int runs, std::size_t& attrs) {
  double best = 1e30;
  base::TXmlScanner scanner;
  for (int i = 0; i < runs; ++i) {
    const double start = ThreadSeconds();
    scanner.UseText(doc);
    scanner.Rewind();
    while (scanner.NextPart()) {
      const base::TXmlAttrList& list = scanner.PartAttributes();
      if (scanner.PartName() == "File") attrs = list.Count();
      for (const base::TXmlAttr& a : list) g_sink = g_sink + (list.Find(a.Name) != nullptr);
    }
    best = std::min(best, ThreadSeconds() - start);
  }
  return best * 1e3;
}

}  // namespace

int main() {
  const std::string small = Manifest(Descending(10'000));
  const std::string large = Manifest(Descending(100'000));
  const std::string shuffled = Manifest(Shuffled(100'000));
  const std::string defaults = DeclaredDefaults(100'000);
  std::size_t smallAttrs = 0, largeAttrs = 0, shuffledAttrs = 0, defaultAttrs = 0;
  // The sizes take turns, so that a busy moment of the machine hits both alike.
  double smallMs = 1e30, largeMs = 1e30, shuffledMs = 1e30, defaultsMs = 1e30;
  for (int round = 0; round < 5; ++round) {
    smallMs = std::min(smallMs, ScanMs(small, 3, smallAttrs));
    largeMs = std::min(largeMs, ScanMs(large, 1, largeAttrs));
    shuffledMs = std::min(shuffledMs, ScanMs(shuffled, 1, shuffledAttrs));
    defaultsMs = std::min(defaultsMs, ScanMs(defaults, 1, defaultAttrs));
  }
  std::printf("manifest_10k_kb %.1f\n", small.size() / 1e3);
  std::printf("manifest_100k_kb %.1f\n", large.size() / 1e3);
  std::printf("defaults_100k_kb %.1f\n", defaults.size() / 1e3);
  std::printf("attrs_10k %zu\n", smallAttrs);
  std::printf("attrs_100k %zu\n", largeAttrs);
  std::printf("attrs_100k_shuffled %zu\n", shuffledAttrs);
  std::printf("attrs_100k_defaults %zu\n", defaultAttrs);
  std::printf("scan_10k_ms %.2f\n", smallMs);
  std::printf("scan_100k_ms %.2f\n", largeMs);
  std::printf("scan_100k_shuffled_ms %.2f\n", shuffledMs);
  std::printf("scan_100k_defaults_ms %.2f\n", defaultsMs);
  return 0;
}
