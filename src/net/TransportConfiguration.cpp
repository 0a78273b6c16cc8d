/*
 * Copies every transport setting listed here, one assignment per field, from `from` onto `to`:
 * proxy and SOCKS access, request header fields, request behaviour, TLS options and the members
 * the session's transfers share. Nothing is checked or transformed on the way, `from` is left as
 * it was, and any field of `to` not named below keeps its earlier value.
 */
#include "net/TransportConfiguration.h"

namespace net {

void CopyTransportConfiguration(const THttpTransport& from, THttpTransport& to) {
  // The name goes first so the copy is identified like the transport it was made from.
  to.Name = from.Name;
  // Proxy and credentials.
  to.Proxy = from.Proxy;
  to.ProxyPort = from.ProxyPort;
  to.Username = from.Username;
  to.Password = from.Password;
  to.ProxyUsername = from.ProxyUsername;
  to.ProxyPassword = from.ProxyPassword;
  to.SocksServer = from.SocksServer;
  to.SocksLevel = from.SocksLevel;
  to.SocksPort = from.SocksPort;
  to.SocksUsercode = from.SocksUsercode;
  to.SocksPassword = from.SocksPassword;
  to.SocksAuthentication = from.SocksAuthentication;
  // Header fields.
  to.Agent = from.Agent;
  to.Accept = from.Accept;
  to.AcceptLanguage = from.AcceptLanguage;
  to.Sender = from.Sender;
  to.Reference = from.Reference;
  to.Connection = from.Connection;
  to.ProxyConnection = from.ProxyConnection;
  to.NoCache = from.NoCache;
  to.ModifiedSince = from.ModifiedSince;
  to.Cookie = from.Cookie;
  to.CookieSource = from.CookieSource;
  to.ContentTypePost = from.ContentTypePost;
  // The request itself.
  to.RequestVer = from.RequestVer;
  to.FollowRelocation = from.FollowRelocation;
  to.LocationChangeMaxCount = from.LocationChangeMaxCount;
  // The limit and its sampling are copied together, so the second transport is held to the same
  // bandwidth rule as the first.
  to.BandwidthLimit = from.BandwidthLimit;
  to.BandwidthSampling = from.BandwidthSampling;
  to.Options = from.Options;
  to.LocalAddr = from.LocalAddr;
  to.MultiThreaded = from.MultiThreaded;
  // TLS.
  to.TlsInsecure = from.TlsInsecure;
  to.TlsCaFile = from.TlsCaFile;
  // What the session's transfers share.
  to.Pool = from.Pool;
  to.SpeedLimiter = from.SpeedLimiter;
}

}  // namespace net
