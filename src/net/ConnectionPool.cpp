// The pool of kept connections: taking, putting, watching and expiring.
#include "net/ConnectionPool.h"

#include <algorithm>
#include <utility>

#include "platform/WinsockErrors.h"

namespace net {

namespace {

// How often kept connections are checked for their age.
constexpr int kSweepMs = 1000;

// Nulls every callback, so neither a previous owner's handlers nor the Watch lambdas (which point
// into a list node) run once the socket changes hands or its node is erased.
void ClearHandlers(TAsyncSocket& s) {
  s.OnDataAvailable = nullptr;
  s.OnSessionClosed = nullptr;
  s.OnSessionConnected = nullptr;
  s.OnDnsLookupDone = nullptr;
  s.OnDataSent = nullptr;
  s.OnError = nullptr;
}

}  // namespace

TConnectionPool::TConnectionPool(platform::EventLoop& loop, const platform::Clock* clock)
    : loop_(loop), clock_(clock) {
  // Expire runs on each tick; ArmTimer keeps the timer enabled only while something is kept.
  timer_ = std::make_unique<platform::Timer>(loop_, kSweepMs, [this] { Expire(); });
}

TConnectionPool::~TConnectionPool() {
  // The timer goes first so no Expire runs during teardown, and the handlers are cleared so no
  // Watch lambda touches a node while the list is destroyed.
  timer_.reset();
  for (TIdle& idle : idle_) ClearHandlers(*idle.Socket);
  idle_.clear();
}

std::uint64_t TConnectionPool::Now() const { return clock_ ? clock_->NowMs() : systemClock_.NowMs(); }

std::unique_ptr<TAsyncSocket> TConnectionPool::Take(const std::string& key) {
  Sweep();
  // The list is oldest first, so walking it backward finds the connection put last under the key;
  // dead entries and ones no longer connected are passed over.
  for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
    if (it->Dead || it->Key != key || it->Socket->State() != TSocketState::ssConnected) continue;
    std::unique_ptr<TAsyncSocket> socket = std::move(it->Socket);
    // std::next(it).base() is the forward iterator to the same element the reverse iterator points
    // at.
    idle_.erase(std::next(it).base());
    ClearHandlers(*socket);
    // Taking the last kept connection lets ArmTimer stop the timer.
    ArmTimer();
    return socket;
  }
  return nullptr;
}

void TConnectionPool::Put(const std::string& key, std::unique_ptr<TAsyncSocket> socket) {
  if (!socket) return;
  // A MaxPerServer of 0 turns keeping off: the socket is aborted instead of stored.
  if (socket->State() != TSocketState::ssConnected || MaxPerServer == 0) {
    ClearHandlers(*socket);
    socket->Abort();
    return;
  }
  Sweep();
  idle_.push_back(TIdle{key, std::move(socket), Now(), false});
  // std::list nodes never move, so the node pointer Watch captures stays valid until the node is
  // erased.
  Watch(idle_.back());
  // The oldest of the key make room.
  std::size_t kept = IdleCount(key);
  // Trimming from the front drops the oldest of the key first: with MaxPerServer 8, a ninth put
  // gives kept 9, the oldest live entry is aborted and erased, and the loop stops at 8, leaving
  // the new one at the back.
  for (auto it = idle_.begin(); kept > MaxPerServer && it != idle_.end();) {
    if (it->Key == key && !it->Dead) {
      ClearHandlers(*it->Socket);
      it->Socket->Abort();
      it = idle_.erase(it);
      --kept;
    } else {
      ++it;
    }
  }
  ArmTimer();
}

void TConnectionPool::Watch(TIdle& idle) {
  TAsyncSocket& s = *idle.Socket;
  TIdle* entry = &idle;
  // The node stays where it is until a sweep removes it, after the socket's
  // handlers are done: a handler only marks it.
  auto end = [entry](TSocketBase& sender) {
    entry->Dead = true;
    if (sender.State() != TSocketState::ssClosed) sender.Abort();
  };
  s.OnDataAvailable = [end](TSocketBase& sender, std::uint16_t) {
    // A TLS record without data for us (a session ticket) reads as nothing
    // waiting; anything else, bytes or the end, ends the connection.
    char probe;
    // Reading one byte tells apart nothing waiting (would block) from data or the end, either of
    // which ends the connection.
    const int n = sender.Receive(&probe, 1);
    if (n < 0 && sender.LastError() == platform::kWsaEWOULDBLOCK) return;
    end(sender);
  };
  s.OnSessionClosed = [entry](TSocketBase&, std::uint16_t) { entry->Dead = true; };
  s.OnError = [end](TSocketBase& sender) { end(sender); };
  s.OnDataSent = [](TSocketBase&, std::uint16_t) {};
}

void TConnectionPool::Sweep() {
  for (auto it = idle_.begin(); it != idle_.end();) {
    if (it->Dead || !it->Socket || it->Socket->State() != TSocketState::ssConnected) {
      ClearHandlers(*it->Socket);
      if (it->Socket->State() != TSocketState::ssClosed) it->Socket->Abort();
      it = idle_.erase(it);
    } else {
      ++it;
    }
  }
}

void TConnectionPool::Expire() {
  Sweep();
  const std::uint64_t now = Now();
  for (auto it = idle_.begin(); it != idle_.end();) {
    // A negative IdleMs counts as 0, so every entry expires at the next tick; with 15000, one put
    // at 1000 ms is closed at a tick at 16000 ms.
    if (now - it->Since >= static_cast<std::uint64_t>(std::max(0, IdleMs))) {
      ClearHandlers(*it->Socket);
      it->Socket->Close();
      it = idle_.erase(it);
    } else {
      ++it;
    }
  }
  ArmTimer();
}

void TConnectionPool::ArmTimer() {
  const bool any = !idle_.empty();
  // Nothing changes when the timer is already in the wanted state, so a running timer is left
  // alone.
  if (any == timer_->Enabled()) return;
  // Ticks every IdleMs, but at least every 1000 ms and never every 0 ms: 15000 gives 1000, 300
  // gives 300.
  if (any) timer_->SetInterval(std::clamp(IdleMs, 1, kSweepMs));
  timer_->SetEnabled(any);
}

void TConnectionPool::Clear() {
  for (TIdle& idle : idle_) {
    ClearHandlers(*idle.Socket);
    if (idle.Socket->State() != TSocketState::ssClosed) idle.Socket->Close();
  }
  idle_.clear();
  ArmTimer();
}

std::size_t TConnectionPool::IdleCount() const {
  // Entries marked dead but not yet swept are not counted.
  return static_cast<std::size_t>(std::count_if(idle_.begin(), idle_.end(), [](const TIdle& i) { return !i.Dead; }));
}

std::size_t TConnectionPool::IdleCount(const std::string& key) const {
  return static_cast<std::size_t>(
      std::count_if(idle_.begin(), idle_.end(), [&](const TIdle& i) { return !i.Dead && i.Key == key; }));
}

}  // namespace net
