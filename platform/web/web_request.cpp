// What every transport shares: forms, limits, the request's state on the main thread and the
// watcher. The transfers themselves are curl_transport.cpp's or fetch_transport.cpp's.
#include "platform/web/web_request.hpp"

#include "platform/engine/engine.hpp"
#include "platform/web/detail/transport.hpp"

#include <mutex>

namespace web {

namespace {

// Main thread only.
RequestWatcher& watcher() {
  // Built on first use, so a watcher can be set even during static initialisation.
  static RequestWatcher w;
  return w;
}

void tell_watcher(const detail::State& s, bool released) {
  // An unset watcher is an empty function and is skipped. It is given the size of the answer, not
  // the text.
  if (auto& w = watcher()) w(RequestOutcome{s.url, s.fields, released, s.status, s.error, s.text.size()});
}

// The bytes that stay as they are, in forms and queries alike; '~' is not among them and becomes
// %7E.
bool IsFormSafe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

std::string PercentEncode(std::string_view text, const char* space) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Made unsigned because a negative char would index outside kHex. Bytes are encoded one by
    // one: '&' is 0x26 and gives %26, and a two-byte UTF-8 character gives two escapes.
    auto c = static_cast<unsigned char>(ch);
    if (IsFormSafe(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out += space;
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::mutex g_limits_mutex;
Limits g_default_limits;

}  // namespace

namespace detail {

std::string TooLarge(const char* part, std::size_t limit) {
  return std::string("the answer's ") + part + " is larger than " + std::to_string(limit) + " bytes";
}

std::string HttpStatusText(long status) { return "HTTP " + std::to_string(status); }

void PostOutcome(engine::Engine& engine, std::weak_ptr<State> state, TransferOutcome outcome) {
  engine.post_to_main([state = std::move(state), o = std::move(outcome)]() mutable {
    auto s = state.lock();
    // A request freed or disposed while the outcome was queued is left alone; Dispose() has
    // already ended it.
    if (!s || s->disposed) return;
    s->status = o.status;
    s->error = std::move(o.error);
    s->text = std::move(o.text);
    // With the handle gone, a later Dispose() has nothing to cancel.
    s->transfer.reset();
    s->done = true;
    tell_watcher(*s, false);
  });
}

}  // namespace detail

void WWWForm::AddField(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void WWWForm::AddField(std::string name, int value) { AddField(std::move(name), std::to_string(value)); }

std::string WWWForm::Encode() const {
  std::string out;
  for (const auto& [name, value] : fields_) {
    // Even a field with an empty name and value adds '=', so out is empty only before the first
    // field. The fields a = "1 2" and b = "x&y" give a=1+2&b=x%26y.
    if (!out.empty()) out.push_back('&');
    out += FormEncode(name);
    out.push_back('=');
    out += FormEncode(value);
  }
  return out;
}

std::string FormEncode(std::string_view text) { return PercentEncode(text, "+"); }
std::string QueryEncode(std::string_view text) { return PercentEncode(text, "%20"); }

void SetDefaultLimits(const Limits& limits) {
  std::lock_guard lock(g_limits_mutex);
  g_default_limits = limits;
}

Limits DefaultLimits() {
  std::lock_guard lock(g_limits_mutex);
  return g_default_limits;
}

std::string UrlPath(std::string_view url) {
  constexpr std::size_t kMax = 80;
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    const auto slash = url.find_first_of("/?#");
    url.remove_prefix(slash == std::string_view::npos ? url.size() : slash);
  }
  url = url.substr(0, url.find_first_of("?#"));
  // The added slash comes on top of the kMax characters, so a long path without one gives 81.
  std::string out = url.empty() || url.front() != '/' ? "/" : "";
  for (char c : url.substr(0, kMax)) out += c > 0x20 && c < 0x7f ? c : '?';
  return out;
}

WebRequestPtr WebRequest::Post(std::string url, WWWForm form) {
  WebRequestPtr r(new WebRequest());
  // Copied now, so a later SetDefaultLimits() does not change this request.
  r->s_->limits = DefaultLimits();
  r->s_->url = std::move(url);
  r->s_->body = form.Encode();
  r->s_->fields = form.fields();
  return r;
}

WebRequest::~WebRequest() { Dispose(); }

WebRequestWait WebRequest::Send() {
  auto& s = *s_;
  // A repeated Send() starts nothing and waits on the same state as the first.
  if (s.sent || s.disposed) return WebRequestWait(s_);
  s.sent = true;
  engine::Engine* e = engine::Engine::current_or_null();
  if (!e) {
    s.error = "no engine to complete the request on";
    s.done = true;
    return WebRequestWait(s_);
  }
  // The transfer gets its own url and body but only a weak reference to the state, so it does not
  // keep the request alive.
  s.transfer = detail::StartTransfer(detail::TransferStart{s.url, s.body, s.limits, e, s_});
  return WebRequestWait(s_);
}

void WebRequest::Dispose() {
  auto& s = *s_;
  if (s.disposed) return;
  // Set before anything else, so an outcome already queued for the main thread is ignored when it
  // arrives.
  s.disposed = true;
  if (s.transfer) {
    detail::CancelTransfer(s.transfer);
    s.transfer.reset();
  }
  // A released request that was still waiting counts as ended, so no waiter hangs on it.
  if (s.sent && !s.done) {
    s.error = "request released";
    s.done = true;
    tell_watcher(s, true);
  }
  // Cleared only now, because the watcher above is still handed the fields.
  s.body.clear();
  s.fields.clear();
}

void set_request_watcher(RequestWatcher w) { watcher() = std::move(w); }

std::size_t web_transfers_in_flight() { return detail::TransfersInFlight(); }

}  // namespace web
