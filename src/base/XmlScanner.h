// TXmlScanner: a forward-only, lenient XML scanner, not a tree builder. The
// caller hands it a whole document (UseText or ReadFile), rewinds it and asks
// for one part at a time; after each NextPart the current part's kind, name,
// text and attributes are exposed. Nothing is ever rejected: a construct whose
// terminator is missing runs to the end of the text, and scanning ends there.
//
// Text, CDATA and attribute values of a document whose encoding in force is
// "UTF-8" come out in Windows-1252 (one byte per character, 191 for what that
// set lacks); names, the prolog and PI data stay as they are.
//
// The document type is read for two things only: attribute defaults and
// general entities. External entities are read only for documents read from a
// file, relative to that file's folder; a document handed over as text (a
// manifest from the network) never makes the scanner open a file. Entity
// expansion is bounded in depth and size, so self-referring or exponentially
// nested entities end as bare names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace base {

enum class TXmlPartKind {
  None = 0,     // before the first step and after a rewind
  XmlProlog,    // "<?xml" + blank ... "?>"
  Comment,      // "<!--" ... "-->"
  PI,           // "<?" target data "?>"
  DtdDecl,      // "<!DOCTYPE" ... ">" after any internal subset
  StartTag,     // "<" name attributes ">"
  EmptyTag,     // "<" name attributes "/>"
  EndTag,       // "</" name ">"
  Text,         // character data up to the next "<"
  CData,        // "<![CDATA[" ... "]]>"
};

// The display names, indexed by kind ("" for None).
extern const std::array<const char*, 10> kXmlPartNames;

struct TXmlAttr {
  std::string Name;
  std::string Value;
};

// Name-value pairs held sorted by name (ascending bytes), not in document
// order; a duplicate name goes in front of its namesakes.
class TXmlAttrList {
 public:
  // One node, put after the last node whose name is smaller. Each call moves
  // the nodes behind it: a tag's many attributes go in with Assign.
  void Add(std::string name, std::string value);
  // The list of `attrs`, given in the order they were met: the list that
  // adding them one by one would make, in one sort (n log n, where adding
  // one by one takes time growing with the square of their number).
  void Assign(std::vector<TXmlAttr> attrs);
  void Clear() { items_.clear(); }
  std::size_t Count() const { return items_.size(); }
  const TXmlAttr& operator[](std::size_t i) const { return items_[i]; }
  std::vector<TXmlAttr>::const_iterator begin() const { return items_.begin(); }
  std::vector<TXmlAttr>::const_iterator end() const { return items_.end(); }
  // A node named exactly `name` (letter case counts), nullptr when none.
  const TXmlAttr* Find(std::string_view name) const;
  // Its value, "" when absent.
  std::string Value(std::string_view name) const;

 private:
  std::vector<TXmlAttr> items_;
};

class TXmlScanner {
 public:
  TXmlScanner();

  // Resets the scanner and takes the document (up to its first NUL). The
  // source name becomes "<MEMORY>".
  void UseText(std::string_view text);
  // Resets the scanner and reads the file whole; false (scanner empty) when
  // it cannot be read.
  bool ReadFile(const std::string& path);
  // Back to the start: current part, attributes and entity stack cleared;
  // CollapseWhitespace and the document-type data stay.
  void Rewind();
  // Reads the next part; false at the end of the text.
  bool NextPart();

  TXmlPartKind PartKind() const { return kind_; }
  const std::string& PartName() const { return name_; }
  const std::string& PartText() const { return text_; }
  const TXmlAttrList& PartAttributes() const { return attrs_; }

  const std::string& XmlVersion() const { return version_; }
  // The prolog's encoding as written, "" when it names none.
  const std::string& Encoding() const { return encoding_; }
  // The encoding in force: the prolog's in capitals, "UTF-8" when absent.
  const std::string& CurEncoding() const { return curEncoding_; }
  bool Standalone() const { return standalone_; }
  const std::string& SourceName() const { return sourceName_; }

  // On after every reset: Text parts are trimmed, runs of blanks, tabs, CR
  // and LF become one blank, and Text parts left empty are skipped.
  bool CollapseWhitespace = true;
  // Off after every reset. On: a UTF-8 document's text and values stay in
  // UTF-8 and character references become UTF-8, for readers whose values
  // are addresses and must come out byte for byte.
  bool KeepUtf8 = false;

  // True once an entity was left unexpanded because the depth or size bound
  // was reached since the last rewind: the document is hostile or broken, and
  // a reader that must not guess may refuse it.
  bool ExpansionBounded() const { return bounded_; }

 private:
  struct AttrDecl {
    std::string Name;
    std::string Type;      // "CDATA", "ID", "(a|b)", ...
    std::string Default;   // the default value, when HasDefault
    bool HasDefault = false;
  };
  // The attributes declared for one element, in declaration order, with an
  // index by name so that a tag's attributes find theirs in log time.
  struct ElementDecl {
    std::vector<AttrDecl> Attrs;
    std::map<std::string, std::size_t, std::less<>> ByName;
    const AttrDecl* Find(std::string_view name) const;
  };
  struct EntityDecl {
    std::string Value;       // replacement text (internal entities)
    std::string SystemId;    // external entities
    bool External = false;
  };
  // One text being read: the document, or an entity's replacement text.
  struct Frame {
    std::shared_ptr<const std::string> Text;
    std::size_t Pos = 0;
  };

  void Reset();
  // The current frame's text from its position.
  const std::string& Cur() const { return *frames_.back().Text; }
  std::size_t& Pos() { return frames_.back().Pos; }
  bool At(std::string_view opening) const;

  // The text between an opening of `openLength` characters at the position
  // and `closing` (or the end of the text, when `closing` is missing); the
  // position moves past `closing`.
  std::string_view TakeBody(std::size_t openLength, std::string_view closing);
  void ReadProlog();
  void ReadPI();
  void ReadComment();
  void ReadDoctype();
  void ReadCData();
  void ReadTag();
  // Collects a Text part; false when, after collapsing, it is empty.
  bool ReadText();

  // Reads attributes from `s` at `i` into the part's list, leaving `i` at
  // the character that cannot start a name; values of tags are processed
  // (references, blanks, declared types) and missing defaults added.
  void ReadAttributesFrom(std::string_view s, std::size_t& i, const ElementDecl* decls, bool processValues);
  std::string ProcessAttrValue(const std::string& raw, const AttrDecl* decl);
  // Replaces references in `raw` (an attribute value or entity text), with
  // literal stretches translated; `depth` bounds nested entities.
  std::string ExpandReferences(const std::string& raw, int depth);
  // "#123" or "#x7B" as one character; `failedCode` when it does not parse.
  std::string CharReference(std::string_view body, std::uint32_t failedCode) const;
  // The replacement text of a general entity, nullptr when undeclared (or
  // the expansion budget is spent).
  std::shared_ptr<const std::string> EntityText(const std::string& name);
  std::string Translate(std::string_view bytes) const;

  void ParseInternalSubset(std::string_view subset);
  void ParseEntityDecl(std::string_view decl);
  void ParseAttlistDecl(std::string_view decl);

  std::vector<Frame> frames_;
  std::string folder_;  // of the file read; "" for text
  bool fromFile_ = false;

  TXmlPartKind kind_ = TXmlPartKind::None;
  std::string name_;
  std::string text_;
  TXmlAttrList attrs_;

  std::string version_;
  std::string encoding_;
  std::string curEncoding_;
  bool standalone_ = false;
  std::string sourceName_;

  std::map<std::string, ElementDecl> elements_;
  std::map<std::string, EntityDecl> entities_;
  std::map<std::string, std::shared_ptr<const std::string>> externalTexts_;
  std::size_t expanded_ = 0;  // bytes of entity text expanded since the rewind
  bool bounded_ = false;
};

// UTF-8 bytes as Windows-1252 (the scanner's translation, for tests and for
// the window that shows the scanner's output the other way round).
std::string Utf8ToWindows1252(std::string_view bytes);
// A Windows-1252 text as UTF-8, for showing the scanner's output.
std::string Windows1252ToUtf8(std::string_view bytes);

}  // namespace base
