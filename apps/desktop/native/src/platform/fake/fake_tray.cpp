// The in-memory tray.
#include "platform/fake/fake_tray.h"

namespace tarno::fake {
namespace {

// Depth-first search: an entry is tested before its children, so the first match in menu order
// wins if a handle occurs twice. A separator never matches, even when its handle equals the one
// sought. The pointer reaches into the vectors passed in and is good only while they stay
// unchanged.
TrayMenuEntry* find_in(std::vector<TrayMenuEntry>& entries, TrayItemHandle handle) {
  for (TrayMenuEntry& e : entries) {
    if (e.handle == handle && e.kind != TrayMenuEntry::Kind::Separator) return &e;
    if (TrayMenuEntry* inner = find_in(e.children, handle)) return inner;
  }
  return nullptr;
}

const TrayMenuEntry* find_id(const std::vector<TrayMenuEntry>& entries, const std::string& id) {
  for (const TrayMenuEntry& e : entries) {
    // Unnamed entries carry an empty id, so an empty `id` matches nothing instead of the first
    // unnamed entry.
    if (!id.empty() && e.id == id) return &e;
    if (const TrayMenuEntry* inner = find_id(e.children, id)) return inner;
  }
  return nullptr;
}

}  // namespace

Status FakeTray::create(const TrayIconSpec& spec) {
  std::lock_guard guard(lock_);
  // The failure text stays set, so each later call fails too, and a spec stored earlier is left as
  // it was.
  if (create_failure_) return fail(*create_failure_);
  // A second create replaces the whole spec, dropping label, enabled and accelerator edits, while
  // the handlers and the picture count stay.
  spec_ = spec;
  return done();
}

bool FakeTray::exists() const {
  std::lock_guard guard(lock_);
  return spec_.has_value();
}

Status FakeTray::set_picture(const std::vector<std::uint8_t>& rgba, int width, int height) {
  std::lock_guard guard(lock_);
  if (!spec_) return fail("no tray icon");
  spec_->picture = rgba;
  spec_->width = width;
  spec_->height = height;
  // Counts each accepted call, even one with identical pixels; the picture given to create() is
  // not counted.
  ++picture_changes_;
  return done();
}

Status FakeTray::set_tooltip(const std::string& text) {
  std::lock_guard guard(lock_);
  if (!spec_) return fail("no tray icon");
  spec_->tooltip = text;
  return done();
}

// Call with `lock_` held: the mutex is not recursive, so locking here would deadlock the setters.
// Null before create() or for an unknown handle.
TrayMenuEntry* FakeTray::find(TrayItemHandle handle) {
  return spec_ ? find_in(spec_->menu, handle) : nullptr;
}

Status FakeTray::set_label(TrayItemHandle item, const std::string& label) {
  std::lock_guard guard(lock_);
  TrayMenuEntry* e = find(item);
  if (!e) return fail("no such menu item");
  e->label = label;
  return done();
}

Status FakeTray::set_enabled(TrayItemHandle item, bool enabled) {
  std::lock_guard guard(lock_);
  TrayMenuEntry* e = find(item);
  if (!e) return fail("no such menu item");
  e->enabled = enabled;
  return done();
}

Status FakeTray::set_accelerator(TrayItemHandle item, const std::string& accelerator) {
  std::lock_guard guard(lock_);
  TrayMenuEntry* e = find(item);
  if (!e) return fail("no such menu item");
  // An empty string removes the accelerator, so the entry holds nullopt and not an empty text.
  e->accelerator = accelerator.empty() ? std::nullopt : std::optional(accelerator);
  return done();
}

void FakeTray::on_menu(std::function<void(const std::string&)> handler) {
  std::lock_guard guard(lock_);
  menu_handler_ = std::move(handler);
}

void FakeTray::on_click(std::function<void(TrayClick)> handler) {
  std::lock_guard guard(lock_);
  click_handler_ = std::move(handler);
}

bool FakeTray::prefers_light() {
  std::lock_guard guard(lock_);
  return light_;
}

void FakeTray::on_scheme_change(std::function<void(bool)> handler) {
  std::lock_guard guard(lock_);
  scheme_handler_ = std::move(handler);
}

void FakeTray::fail_create(std::string why) {
  std::lock_guard guard(lock_);
  create_failure_ = std::move(why);
}

TrayIconSpec FakeTray::spec() const {
  std::lock_guard guard(lock_);
  return spec_.value_or(TrayIconSpec{});
}

std::vector<std::uint8_t> FakeTray::picture() const {
  std::lock_guard guard(lock_);
  return spec_ ? spec_->picture : std::vector<std::uint8_t>{};
}

std::string FakeTray::tooltip() const {
  std::lock_guard guard(lock_);
  return spec_ ? spec_->tooltip : std::string();
}

int FakeTray::picture_changes() const {
  std::lock_guard guard(lock_);
  return picture_changes_;
}

std::optional<TrayMenuEntry> FakeTray::entry(const std::string& id) const {
  std::lock_guard guard(lock_);
  if (!spec_) return std::nullopt;
  const TrayMenuEntry* e = find_id(spec_->menu, id);
  // Returns a copy, which the test can keep after the lock is released and later setters run.
  return e ? std::optional(*e) : std::nullopt;
}

std::optional<TrayMenuEntry> FakeTray::entry(TrayItemHandle handle) const {
  std::lock_guard guard(lock_);
  // find() is non-const because the setters write through its result; here the entry is only read
  // and copied.
  auto* self = const_cast<FakeTray*>(this);
  const TrayMenuEntry* e = self->find(handle);
  return e ? std::optional(*e) : std::nullopt;
}

void FakeTray::choose(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    // The handler is copied under the lock and called after its release, so it can call back into
    // the tray, say set_label(), without deadlocking. The id is passed on without looking it up or
    // checking that the entry is enabled.
    std::lock_guard guard(lock_);
    handler = menu_handler_;
  }
  if (handler) handler(id);
}

void FakeTray::click(TrayClick click) {
  std::function<void(TrayClick)> handler;
  {
    std::lock_guard guard(lock_);
    handler = click_handler_;
  }
  if (handler) handler(click);
}

void FakeTray::set_light(bool light, bool notify) {
  std::function<void(bool)> handler;
  {
    std::lock_guard guard(lock_);
    // Stored before the handler runs, so prefers_light() called from inside it already gives the
    // new value. With `notify` set the handler is told even if the value did not change; otherwise
    // the local stays empty and nothing is called.
    light_ = light;
    if (notify) handler = scheme_handler_;
  }
  if (handler) handler(light);
}

}  // namespace tarno::fake
