// Feeds arbitrary bytes to the XML scanner as a document, scanned with and
// without whitespace collapsing, and rewound once; every part's name, text
// and attributes are touched, the attributes must be in name order and the
// lookup must find each name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/XmlScanner.h"

namespace {
volatile std::size_t g_sink = 0;

void ScanAll(base::TXmlScanner& scanner) {
  scanner.Rewind();
  while (scanner.NextPart()) {
    g_sink = g_sink + scanner.PartName().size() + scanner.PartText().size();
    // The list is in name order, and every name held is found again by the
    // bisecting lookup.
    const base::TXmlAttrList& attrs = scanner.PartAttributes();
    for (std::size_t i = 0; i < attrs.Count(); ++i) {
      if (i > 0 && attrs[i].Name < attrs[i - 1].Name) std::abort();
      if (!attrs.Find(attrs[i].Name)) std::abort();
      g_sink = g_sink + attrs[i].Value.size();
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::TXmlScanner scanner;
  scanner.UseText(text);
  ScanAll(scanner);
  scanner.CollapseWhitespace = false;
  ScanAll(scanner);
  g_sink = g_sink + base::Windows1252ToUtf8(base::Utf8ToWindows1252(text)).size();
  return 0;
}
