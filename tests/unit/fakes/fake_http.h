#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"

namespace quillane::testing {

// Answers POSTs from a queue of scripted replies (no value = a call failure) and records every request.
// With the queue empty it answers a call failure.
class FakeHttp final : public Http {
 public:
  struct Request {
    std::string url;
    std::string body;
  };

  std::optional<HttpReply> post_form(const std::string& url, const std::string& form_body) override {
    std::lock_guard lock(mutex_);
    requests_.push_back({url, form_body});
    if (replies_.empty()) return std::nullopt;
    auto reply = replies_.front();
    replies_.pop_front();
    return reply;
  }

  void reply(int status, std::string body) {
    std::lock_guard lock(mutex_);
    replies_.push_back(HttpReply{status, std::move(body)});
  }
  void fail() {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::nullopt);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<HttpReply>> replies_;
  std::vector<Request> requests_;
};

}  // namespace quillane::testing
