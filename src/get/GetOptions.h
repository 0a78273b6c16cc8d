// velmora-get's command line: what the user asked for, parsed without
// touching files or the network, and the overrides it lays over the settings
// record read from "settings.ini". Anything malformed is a usage error with
// one line saying what is wrong.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/ApplicationOptions.h"

namespace get {

// Exit statuses. The numbers follow curl's where curl has the same kind of
// failure, so scripts written for one read the other; a run whose failures
// are of several kinds says so with its own number. GetFailure.h maps each
// failure to its kind.
inline constexpr int kGetExitOk = 0;
inline constexpr int kGetExitFailed = 1;       // a failure of no kind below
inline constexpr int kGetExitUsage = 2;
inline constexpr int kGetExitBadAddress = 3;   // unsupported scheme, invalid address
inline constexpr int kGetExitResolve = 6;      // a host name (or the proxy's) not found
inline constexpr int kGetExitConnect = 7;      // refused, unreachable, timed out
inline constexpr int kGetExitSeveral = 10;     // failures of several kinds
inline constexpr int kGetExitIncomplete = 18;  // a body cut short or stalled
inline constexpr int kGetExitHttp = 22;        // an HTTP error status
inline constexpr int kGetExitWrite = 23;       // a file could not be made or written
inline constexpr int kGetExitTls = 35;         // a refused certificate, a failed handshake

// The stall time-out of pages and transfers when --timeout is not given.
inline constexpr int kGetDefaultStallMs = 30000;

struct GetOptions {
  // Page (or, with Direct, file) addresses in the order given.
  std::vector<std::string> Addresses;
  // -i: files with further addresses, read after the command line's.
  std::vector<std::string> InputFiles;
  bool Direct = false;
  // -O: the one direct address is written to this file; "-": to the
  // standard output.
  std::string OutputFile;
  // --user USER:PASSWORD, for the servers (pages and files).
  std::optional<std::string> ServerUser;
  std::string ServerPassword;

  // Overrides of settings.ini.
  std::optional<std::string> ActiveList;  // --ext, normalised: ".a,.b"
  std::optional<int> Slots;               // --slots
  std::optional<std::string> OutputDir;   // --out, as given
  std::optional<std::string> ProxyHost;   // --proxy HOST[:PORT]
  std::optional<std::string> ProxyPort;
  std::optional<std::string> ProxyUser;      // --proxy-user
  std::optional<std::string> ProxyPassword;  // --proxy-password
  std::optional<std::uint8_t> Policy;        // --policy: 0 rename, 1 overwrite, 2 skip

  std::optional<int> Retries;        // --retries (Retries)
  // --limit-rate: bytes per second for all transfers together, 0 for none
  // (in place of SpeedLimit).
  std::optional<std::uint64_t> LimitRate;
  std::optional<int> Connections;    // --connections (ConnectionsPerFile)
  // -c: ".$$$" files an earlier run of the same addresses left are
  // continued, and files already finished are not fetched again.
  bool Continue = false;
  int StallMs = kGetDefaultStallMs;  // --timeout
  bool Insecure = false;             // --insecure: https certificates not verified
  // -H "Name: value", in the order given; "Name:" alone removes the field
  // the program would send.
  std::vector<std::string> Headers;
  // --cookies FILE: a cookies file whose cookies go with every request to
  // the servers they belong to.
  std::optional<std::string> CookiesFile;
  std::optional<int> MaxRedirect;       // --max-redirect
  std::optional<int> ConnectTimeoutMs;  // --connect-timeout
  bool Quiet = false;                   // -q: error lines only
  bool Verbose = false;                 // -v: request and answer heads on stderr
  bool List = false;                    // --list: print the media links, download nothing
  bool Help = false;
  bool Version = false;
};

struct GetParseResult {
  enum class Kind { Run, Help, Version, Usage } kind = Kind::Run;
  GetOptions options;
  std::string error;  // for Usage: what is wrong, one line
};

// Parses the arguments after the program's name. Long options take their
// value as the next argument or after "="; "--" ends the options. Input files
// are not read here, so a run without any address is only refused once they
// have been (see CheckAddressCount).
GetParseResult ParseGetArguments(const std::vector<std::string>& arguments);

// Appends the addresses of an address list: one a line, blanks around it
// dropped, empty lines and lines beginning with "#" skipped.
void ReadAddressList(std::istream& in, std::vector<std::string>& addresses);

// The usage error for the address count of a complete set of addresses, or
// "" when it is fine (at least one; exactly one with -O).
std::string CheckAddressCount(const GetOptions& options);

// The proxy the environment names for a run of `addresses`: https_proxy (or
// HTTPS_PROXY) when every address is https, else http_proxy (lower case
// only, as a CGI's HTTP_PROXY could come from a request's "Proxy:" field);
// nothing when no_proxy is "*" or names the host of every address (the name
// itself or a domain it lies in). The value may be "[http://][USER:PASSWORD@]
// HOST[:PORT][/]"; the port defaults to 80. `variable` returns "" for a
// variable that is not set.
struct EnvironmentProxy {
  std::string host, port, user, password;
};
std::optional<EnvironmentProxy> ProxyFromEnvironment(const std::vector<std::string>& addresses,
                                                     const std::function<std::string(const char*)>& variable);

// A --limit-rate value: a whole number of bytes per second, or of KiB with
// "k"/"K", of MiB with "m"/"M"; nothing when malformed.
std::optional<std::uint64_t> ParseRate(const std::string& text);

// Lays the command line's overrides over the record read from settings.ini.
// OutputDir is taken as given (the caller makes it absolute).
void ApplyGetOverrides(const GetOptions& options, settings::TApplicationOptions& record);

// Whether -O asks for the standard output.
inline bool WritesToStandardOutput(const GetOptions& options) { return options.OutputFile == "-"; }

// The text of --help, and its first lines, shown after a usage error.
std::string GetUsageText();
std::string GetUsageSynopsis();

}  // namespace get
