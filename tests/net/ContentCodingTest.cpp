// The content-coding machinery on its own: the registry with its built-ins and
// lookup rules, the Accept-Encoding value with and without q-values (and under
// a comma locale), the decoder chain and its order, and delivery to a receive
// stream that may change between writes.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>

#include "base/TextRoutines.h"
#include "net/ContentCoding.h"
#include "net/ContentCodingHandler.h"
#include "net/ContentCodingRegistry.h"
#include "net/Stream.h"
#include "support/Sandbox.h"

namespace {

using net::TCodingHandler;
using net::TCodingRegistry;

// Upper-cases letters as they pass; its token comes from its class name.
class TContentCodingUpper : public net::TContentCoding {
 public:
  // CodingClass takes the token from this name by dropping the TContentCoding prefix, giving
  // "Upper" as the registry test checks; the prefix alone gives an empty token.
  static constexpr std::string_view kClassName = "TContentCodingUpper";
  using TContentCoding::TContentCoding;
  // Each chunk is upper-cased and passed on at once, so nothing waits for Finish and it makes no
  // difference where the writes split.
  void WriteData(const char* data, std::size_t len) override {
    const std::string out = base::UpperCase(std::string_view(data, len));
    PassOn(out.data(), out.size());
  }
};

// Holds every byte until Finish, then passes them on followed by its tag, so
// the order of stages and of their Finish calls shows in the output.
template <char Tag>
class THold : public net::TContentCoding {
 public:
  using TContentCoding::TContentCoding;
  // Only appends, so no byte leaves this stage before Finish.
  void WriteData(const char* data, std::size_t len) override { held_.append(data, len); }
  // Passes the held bytes with Tag after them, then clears them so a reused stage starts empty;
  // writes "da" and "ta" followed by Finish on HoldA pass on "dataA".
  void Finish() override {
    held_ += Tag;
    PassOn(held_.data(), held_.size());
    held_.clear();
  }

 private:
  std::string held_;
};
// Its token is "HoldA", which lookups also find as "holda" since case is ignored.
class TContentCodingHoldA : public THold<'A'> {
 public:
  static constexpr std::string_view kClassName = "TContentCodingHoldA";
  using THold::THold;
};
class TContentCodingHoldB : public THold<'B'> {
 public:
  static constexpr std::string_view kClassName = "TContentCodingHoldB";
  using THold::THold;
};

// Its activity is switched by the test.
class TContentCodingToggle : public TContentCodingUpper {
 public:
  static constexpr std::string_view kClassName = "TContentCodingToggle";
  // Static and shared by every test in the process, so each test that sets it to false sets it
  // back to true before it ends.
  static inline bool active = true;
  // While this returns false, AcceptEncodingValue leaves the coding out, as the accept cases show.
  static bool IsActive() { return active; }
  using TContentCodingUpper::TContentCodingUpper;
};

// Neither the prefix nor an own token.
class TNamelessCoding : public TContentCodingUpper {
 public:
  // The name lacks the TContentCoding prefix and GetCoding is not overridden, so every use of its
  // token throws EContentCodingException.
  static constexpr std::string_view kClassName = "TNamelessCoding";
  using TContentCodingUpper::TContentCodingUpper;
};

// Claims the token "upper" for itself.
class TOtherUpper : public TContentCodingUpper {
 public:
  static constexpr std::string_view kClassName = "TOtherUpper";
  // Same token as TContentCodingUpper's "Upper" apart from case, so registering this second makes
  // lookups of "UPPER" return it.
  static std::string_view GetCoding() { return "upper"; }
  using TContentCodingUpper::TContentCodingUpper;
};

// A handler whose deliveries land in `stream` (when set) and `delivered`.
struct Client {
  // The handler receives the stream member itself, so a later change to client.stream redirects
  // the writes that follow.
  explicit Client(const TCodingRegistry& registry = net::ProcessCodingRegistry())
      : handler(stream, [this](const char* d, std::size_t n) { delivered.append(d, n); }, registry) {}
  void Body(std::string_view bytes) { handler.Write(bytes.data(), bytes.size()); }

  net::TStream* stream = nullptr;
  std::string delivered;
  // Declared last: members are built in declaration order, so stream and delivered exist before
  // the handler's constructor is given them.
  TCodingHandler handler;
};

TEST(ContentCodingRegistry, ProcessRegistryHoldsIdentityThenStarAtQualityZero) {
  const auto& entries = net::ProcessCodingRegistry().Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].codingClass->GetCoding(), "identity");
  EXPECT_EQ(entries[1].codingClass->GetCoding(), "*");
  // Both built-ins have quality 0, which is why a plain Accept-Encoding value leaves them out.
  EXPECT_EQ(entries[0].quality, 0.0f);
  EXPECT_EQ(entries[1].quality, 0.0f);
  EXPECT_EQ(net::FindCodingClass("IDENTITY"), entries[0].codingClass);
  EXPECT_EQ(net::FindCodingClass("*"), entries[1].codingClass);
  EXPECT_EQ(net::FindCodingClass("gzip"), nullptr);
}

TEST(ContentCodingRegistry, TokensFromClassNamesAndTheLaterRegistrationWins) {
  TCodingRegistry registry;
  EXPECT_EQ(net::CodingClass<TContentCodingUpper>()->GetCoding(), "Upper");
  registry.RegisterCoding(net::CodingClass<TContentCodingUpper>(), 1.0f);
  EXPECT_EQ(registry.FindCodingClass("uPPER"), net::CodingClass<TContentCodingUpper>());
  registry.RegisterCoding(net::CodingClass<TOtherUpper>(), 1.0f);
  EXPECT_EQ(registry.FindCodingClass("UPPER"), net::CodingClass<TOtherUpper>());
  // Only the class name's part after the prefix becomes the token, so the bare prefix yields an
  // empty token.
  EXPECT_EQ(net::DefaultCodingToken("TContentCoding"), "");
}

TEST(ContentCodingRegistry, ClassWithoutTokenRaisesWhereItsTokenIsNeeded) {
  // Fails the test if the action throws nothing, and requires the exact message when it throws.
  const auto expectMessage = [](const auto& action) {
    try {
      action();
      ADD_FAILURE() << "no exception";
    } catch (const net::EContentCodingException& e) {
      EXPECT_STREQ(e.what(), "GetCoding must be overriden in TNamelessCoding");
    }
  };
  expectMessage([] { net::CodingClass<TNamelessCoding>()->GetCoding(); });
  TCodingRegistry registry;
  // Registering does not ask for the token; only the lookups below do.
  registry.RegisterCoding(net::CodingClass<TNamelessCoding>(), 1.0f);
  // The lookup reaches the nameless entry's token even for a name like "x" that no coding has.
  expectMessage([&] { registry.FindCodingClass("x"); });
  Client client(registry);
  client.handler.SetEnabled(true);
  // The handler must be enabled, since a disabled one returns an empty value without asking for
  // any token.
  expectMessage([&] { client.handler.AcceptEncodingValue(); });
  expectMessage([&] { client.handler.SetupDecoders("nameless"); });
}

// While disabled, SetupDecoders returns true but builds no decoder for any list, and the body
// reaches the callback unchanged.
TEST(ContentCodingHandler, NewHandlerIsOffAndPassesEveryBodyThrough) {
  Client client;
  EXPECT_FALSE(client.handler.Enabled());
  EXPECT_FALSE(client.handler.UseQuality());
  client.handler.SetUseQuality(true);
  EXPECT_EQ(client.handler.AcceptEncodingValue(), "");
  for (const char* encoding : {"gzip", "identity", "x, y", ""}) {
    EXPECT_TRUE(client.handler.SetupDecoders(encoding)) << encoding;
    EXPECT_EQ(client.handler.DecoderCount(), 0u) << encoding;
  }
  // The length is given so the embedded NUL and everything after it stay in the string.
  const std::string body("\x1f\x8b\0binary\r\n", 11);
  client.Body(body);
  client.handler.FinishDecoders();
  EXPECT_EQ(client.delivered, body);
}

struct AcceptCase {
  const char* what;
  bool builtIns;
  std::vector<std::pair<net::TContentCodingClassRef, float>> added;
  bool useQuality;
  const char* expected;
};

// The toggle stays inactive for the whole test and is made active again at its end.
TEST(ContentCodingHandler, AcceptEncodingValues) {
  TContentCodingToggle::active = false;
  const auto upper = net::CodingClass<TContentCodingUpper>();
  const auto holdA = net::CodingClass<TContentCodingHoldA>();
  const auto inactive = net::CodingClass<TContentCodingToggle>();
  // Without q-values, only codings above quality 0 are listed, bare; with them, each active coding
  // gets ";q=", unless only one is listed, which then stands bare, e.g. Upper with an inactive
  // Toggle gives "Upper".
  const AcceptCase cases[] = {
      {"built-ins, plain", true, {}, false, ""},
      {"built-ins with q-values", true, {}, true, "identity;q=0, *;q=0"},
      {"plain lists qualities above 0 only", true, {{upper, 0.5f}}, false, "Upper"},
      {"all with q-values", true, {{upper, 0.5f}, {holdA, 1.0f}}, true, "identity;q=0, *;q=0, Upper;q=0.5, HoldA;q=1"},
      {"plain, two codings", false, {{upper, 0.25f}, {holdA, 0.125f}}, false, "Upper, HoldA"},
      {"one coding has no q-value", false, {{upper, 0.5f}}, true, "Upper"},
      {"an inactive coding is not counted", false, {{upper, 0.5f}, {inactive, 0.8f}}, true, "Upper"},
      {"an inactive coding is not listed", false, {{upper, 0.5f}, {inactive, 0.8f}, {holdA, 0.333f}}, true,
       "Upper;q=0.5, HoldA;q=0.333"},
  };
  for (const AcceptCase& c : cases) {
    // The flag chooses whether the registry starts with the identity and * built-ins.
    TCodingRegistry registry(c.builtIns);
    for (const auto& [codingClass, quality] : c.added) registry.RegisterCoding(codingClass, quality);
    Client client(registry);
    client.handler.SetEnabled(true);
    client.handler.SetUseQuality(c.useQuality);
    EXPECT_EQ(client.handler.AcceptEncodingValue(), c.expected) << c.what;
  }
  TContentCodingToggle::active = true;
}

TEST(ContentCodingHandler, QualityFormat) {
  // At most three decimals, rounded, trailing zeros dropped: 0.3333 gives "0.333", 0.9999 rounds
  // to "1" and 0.0004 to "0".
  const std::pair<float, const char*> cases[] = {
      {0.0f, "0"},     {1.0f, "1"},     {0.5f, "0.5"},   {0.1f, "0.1"},   {0.125f, "0.125"},
      {0.3333f, "0.333"}, {0.9999f, "1"}, {0.05f, "0.05"}, {0.0004f, "0"},
  };
  for (const auto& [quality, text] : cases) EXPECT_EQ(net::FormatCodingQuality(quality), text) << quality;
}

// A C locale whose decimal separator is a comma, built in the sandbox from a
// tiny definition, so no installed locale is needed.
class CommaLocale : public testsupport::SandboxedTest {
 protected:
  void SetUp() override {
    // Only LC_NUMERIC is defined; its decimal point is a comma.
    sandbox.WriteFile("comma.def", "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
    std::string charmap = "<code_set_name> VELMORA-ASCII\n<mb_cur_max> 1\n<mb_cur_min> 1\nCHARMAP\n";
    // Maps each of the 128 code points to the byte of the same value; c = 65 writes "<U0041>
    // \x41".
    for (int c = 0; c < 128; ++c) {
      char line[32];
      std::snprintf(line, sizeof line, "<U%04X> \\x%02x\n", c, c);
      charmap += line;
    }
    sandbox.WriteFile("ascii.charmap", charmap + "END CHARMAP\n");
    // I18NPATH points nowhere so localedef reads no installed definitions, and -c makes it write
    // its output despite warnings.
    const std::string command = "I18NPATH=/nonexistent localedef -c -i '" + sandbox / "comma.def" + "' -f '" +
                                sandbox / "ascii.charmap" + "' '" + sandbox / "velmoracomma" + "' >/dev/null 2>&1";
    // std::system returns -1 only when no shell could be started; whether the locale was built is
    // checked through setlocale below.
    ASSERT_NE(std::system(command.c_str()), -1);
    // LOCPATH makes setlocale look for the locale name in the sandbox directory.
    setenv("LOCPATH", sandbox.Path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "velmoracomma"), nullptr) << "localedef could not build the comma locale";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    // The C++ global locale with a comma too, for anything formatting through streams.
    struct Comma : std::numpunct<char> {
      char do_decimal_point() const override { return ','; }
    };
    // std::locale::global returns the locale it replaces, which TearDown puts back; the locale
    // takes ownership of the new facet.
    previous_ = std::locale::global(std::locale(std::locale::classic(), new Comma));
  }
  // Undoes SetUp so later tests see the C numeric locale and the previous C++ global locale.
  void TearDown() override {
    std::locale::global(previous_);
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
  }

 private:
  std::locale previous_;
};

TEST_F(CommaLocale, QualitiesAreWrittenWithAFullStop) {
  char check[16];
  std::snprintf(check, sizeof check, "%.1f", 0.5);
  // Shows the comma locale is in force, so the expectations below show that FormatCodingQuality
  // writes a full stop regardless of the locale.
  ASSERT_STREQ(check, "0,5");  // the locale is in force
  EXPECT_EQ(net::FormatCodingQuality(0.5f), "0.5");
  TCodingRegistry registry(false);
  registry.RegisterCoding(net::CodingClass<TContentCodingUpper>(), 0.5f);
  registry.RegisterCoding(net::CodingClass<TContentCodingHoldA>(), 0.25f);
  Client client(registry);
  client.handler.SetEnabled(true);
  client.handler.SetUseQuality(true);
  EXPECT_EQ(client.handler.AcceptEncodingValue(), "Upper;q=0.5, HoldA;q=0.25");
}

TEST(ContentCodingHandler, ValueIsCachedUntilTheUseQualityFlagChanges) {
  TContentCodingToggle::active = true;
  TCodingRegistry registry(false);
  registry.RegisterCoding(net::CodingClass<TContentCodingUpper>(), 0.5f);
  registry.RegisterCoding(net::CodingClass<TContentCodingToggle>(), 0.8f);
  Client client(registry);
  client.handler.SetEnabled(true);
  client.handler.SetUseQuality(true);
  EXPECT_EQ(client.handler.AcceptEncodingValue(), "Upper;q=0.5, Toggle;q=0.8");

  TContentCodingToggle::active = false;
  // The value was built while Toggle was active and is returned from the cache, though Toggle is
  // now inactive.
  EXPECT_EQ(client.handler.AcceptEncodingValue(), "Upper;q=0.5, Toggle;q=0.8");
  client.handler.SetUseQuality(true);  // same value: the cache stands
  EXPECT_EQ(client.handler.AcceptEncodingValue(), "Upper;q=0.5, Toggle;q=0.8");
  client.handler.SetEnabled(false);
  // Disabled gives an empty value, but the cache is kept for when the handler is enabled again.
  EXPECT_EQ(client.handler.AcceptEncodingValue(), "");
  client.handler.SetEnabled(true);  // switching off leaves the cache alone
  EXPECT_EQ(client.handler.AcceptEncodingValue(), "Upper;q=0.5, Toggle;q=0.8");
  client.handler.SetUseQuality(false);
  // Changing the flag rebuilds the value: Toggle is now left out, and with one coding it is listed
  // bare.
  EXPECT_EQ(client.handler.AcceptEncodingValue(), "Upper");
  client.handler.SetUseQuality(true);
  // Built anew with q-values, but only one coding counts, so it stays bare.
  EXPECT_EQ(client.handler.AcceptEncodingValue(), "Upper");
  TContentCodingToggle::active = true;
}

TEST(ContentCodingHandler, UnregisteredCodingLeavesTheBodyUndecoded) {
  TCodingRegistry registry;
  registry.RegisterCoding(net::CodingClass<TContentCodingHoldA>(), 1.0f);
  Client client(registry);
  client.handler.SetEnabled(true);
  const std::string body("\x1f\x8b\x08\0\0\0\0\0\0\x03 raw", 15);
  // Any token that is not found makes the whole setup fail: "gzip" at either end, or the empty
  // token that "holda," splits into.
  for (const char* encoding : {"gzip", "holda, gzip", "gzip, holda", "holda,"}) {
    client.delivered.clear();
    EXPECT_FALSE(client.handler.SetupDecoders(encoding)) << encoding;
    EXPECT_EQ(client.handler.DecoderCount(), 0u) << encoding;
    // Two writes show the undecoded body passes through whole across write boundaries.
    client.Body(body.substr(0, 4));
    client.Body(body.substr(4));
    client.handler.FinishDecoders();
    EXPECT_EQ(client.delivered, body) << encoding;
  }
}

TEST(ContentCodingHandler, TokensAreFoundWhateverTheirCase) {
  Client client;
  client.handler.SetEnabled(true);
  for (const char* encoding : {"IDENTITY", "Identity", "*", "identity, *"}) {
    client.delivered.clear();
    EXPECT_TRUE(client.handler.SetupDecoders(encoding)) << encoding;
    // identity and * do get decoders, which pass the bytes on unchanged.
    EXPECT_GE(client.handler.DecoderCount(), 1u) << encoding;
    client.Body("as sent");
    client.handler.FinishDecoders();
    EXPECT_EQ(client.delivered, "as sent") << encoding;
  }
}

// For "holda, holdb", holdb meets the bytes first; its Finish passes "dataB" into holda, whose
// Finish adds "A", giving "dataBA".
TEST(ContentCodingHandler, ChainUndoesCodingsInReverseOrderAndFinishesHeadFirst) {
  TCodingRegistry registry;
  registry.RegisterCoding(net::CodingClass<TContentCodingHoldA>(), 1.0f);
  registry.RegisterCoding(net::CodingClass<TContentCodingHoldB>(), 1.0f);
  registry.RegisterCoding(net::CodingClass<TContentCodingUpper>(), 1.0f);
  Client client(registry);
  client.handler.SetEnabled(true);
  const std::pair<const char*, const char*> cases[] = {
      // For "a, b" the bytes meet b first: b's tag ends up inside a's.
      {"holda, holdb", "dataBA"},
      {"holdb, holda", "dataAB"},
      {"holda holdb", "dataBA"},
      {"upper, holdb", "DATAB"},
      {"holda, upper", "DATAA"},
      {"\"holda\",\"holdb\"", "dataBA"},
  };
  for (const auto& [encoding, expected] : cases) {
    client.delivered.clear();
    ASSERT_TRUE(client.handler.SetupDecoders(encoding)) << encoding;
    EXPECT_EQ(client.handler.DecoderCount(), 2u) << encoding;
    client.Body("da");
    client.Body("ta");
    client.handler.FinishDecoders();
    EXPECT_EQ(client.delivered, expected) << encoding;
  }
  // The next response starts without the previous chain.
  client.delivered.clear();
  // An empty list drops the previous chain, and the bytes arrive without FinishDecoders being
  // called.
  EXPECT_TRUE(client.handler.SetupDecoders(""));
  EXPECT_EQ(client.handler.DecoderCount(), 0u);
  client.Body("plain");
  EXPECT_EQ(client.delivered, "plain");
}

TEST(ContentCodingHandler, RegistryIsCopiedButLookedUpLive) {
  TCodingRegistry registry(false);
  registry.RegisterCoding(net::CodingClass<TContentCodingUpper>(), 0.5f);
  Client client(registry);
  client.handler.SetEnabled(true);
  registry.RegisterCoding(net::CodingClass<TContentCodingHoldA>(), 1.0f);
  // The handler copied the registry when it was built, so HoldA, registered later, is not among
  // its parameters or in its value.
  EXPECT_EQ(client.handler.Parameters().size(), 1u);
  EXPECT_EQ(client.handler.AcceptEncodingValue(), "Upper");
  // Yet decoders are found through the registry as it is now, so "holda" resolves.
  EXPECT_TRUE(client.handler.SetupDecoders("holda"));
}

TEST(ContentCodingHandler, ReceiveStreamIsLookedUpAtEveryWrite) {
  Client client;
  net::TMemoryStream first, second;
  client.stream = &first;
  client.Body("one ");
  client.stream = &second;
  client.Body("two ");
  client.stream = nullptr;
  // With no stream set, the bytes reach only the callback.
  client.Body("three");
  EXPECT_EQ(first.Text(), "one ");
  EXPECT_EQ(second.Text(), "two ");
  EXPECT_EQ(client.delivered, "one two three");
}

TEST(ContentCodingHandler, SplitCodingListFollowsCommaTextRules) {
  using List = std::vector<std::string>;
  // Commas and whitespace separate tokens; an empty token between two commas, or after a final
  // bare comma, is kept, but one followed only by spaces is not; quotes group words, a doubled
  // quote inside them stands for one quote, and an unclosed quote runs to the end.
  const std::pair<const char*, List> cases[] = {
      {"", {}},
      {"gzip", {"gzip"}},
      {"a, b", {"a", "b"}},
      {"a b\tc", {"a", "b", "c"}},
      {"  a ,b  ", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"a, ", {"a"}},
      {",a", {"", "a"}},
      {"\"x y\", z", {"x y", "z"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"open", {"open"}},
  };
  for (const auto& [text, tokens] : cases) EXPECT_EQ(net::SplitCodingList(text), tokens) << text;
}

}  // namespace
