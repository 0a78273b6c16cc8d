// The one guard against what an event handler may do to the object that
// raised the event. An object that fires events owns a TLifeToken tied to its
// generation counter (the transport's request count, the socket's connection
// handle). Before it calls a handler it takes a TEventGuard; after the handler
// returns it asks the guard whether to go on:
//  - Alive(): the object still exists (the handler may have destroyed it);
//  - Current(): it still exists and still works on the request or connection
//    it worked on when the guard was taken (the handler may have aborted or
//    closed it, or started another).
// A guard may outlive the object; it reads the counter only while the object
// is alive. Everything happens on the loop's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace net {

class TEventGuard {
 public:
  bool Alive() const { return *alive_; }
  bool Current() const;

 private:
  friend class TLifeToken;
  TEventGuard(std::shared_ptr<const bool> alive, const std::uint64_t* generation)
      : alive_(std::move(alive)), generation_(generation), taken_(*generation) {}

  std::shared_ptr<const bool> alive_;
  const std::uint64_t* generation_;
  std::uint64_t taken_;
};

class TLifeToken {
 public:
  explicit TLifeToken(const std::uint64_t& generation)
      : alive_(std::make_shared<bool>(true)), generation_(&generation) {}
  ~TLifeToken() { Expire(); }
  TLifeToken(const TLifeToken&) = delete;
  TLifeToken& operator=(const TLifeToken&) = delete;

  // Marks the object gone. Its destructor calls this first, before it tears
  // down members that could still raise events.
  void Expire() { *alive_ = false; }
  TEventGuard Guard() const { return TEventGuard(alive_, generation_); }

 private:
  std::shared_ptr<bool> alive_;
  const std::uint64_t* generation_;
};

}  // namespace net
