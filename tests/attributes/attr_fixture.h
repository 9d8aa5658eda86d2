// Test fixture for the attribute implementations: the manager and the playlist module up for each
// test (so the services are live), data objects built from JSON whose references are checked at
// the end, list ids looked up by display text, criteria held by RAII, and a fake extract context
// that records what an attribute adds to an item. Header-only: the test folder builds only its
// *_test.cpp files.
#ifndef PMLIB_TESTS_ATTRIBUTES_ATTR_FIXTURE_H_
#define PMLIB_TESTS_ATTRIBUTES_ATTR_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "attributes/playlist_impl_attributes.h"
#include "attributes/playlist_mdo_reader.h"
#include "frame/playlist_module_state.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"
#include "pmlib/services.h"
#include "support/host_support.h"
#include "support/module_fixture.h"

namespace pmlib::attributes::testing {

// Contexts the test objects are built from; used to walk a tree.
inline constexpr const char* kContexts[] = {"pmlib_ctx_album",  "pmlib_ctx_track",
                                            "pmlib_ctx_artist", "pmlib_ctx_contributor",
                                            "pmlib_ctx_name",   "pmlib_ctx_title"};

// A data object built from JSON, released at the end of the scope. At that point no other
// reference to it or to any object of its tree may be left: an attribute that keeps a reference it
// took fails the test.
class Mdo {
 public:
  explicit Mdo(const std::string& json) {
    EXPECT_EQ(0u, pmlib_manager_mdo_from_json(json.c_str(), &mdo_)) << json;
    if (mdo_ != nullptr) collect(mdo_);
  }
  Mdo(const Mdo&) = delete;
  Mdo& operator=(const Mdo&) = delete;
  ~Mdo() {
    if (mdo_ == nullptr) return;
    pmlib_manager_mdo_release(mdo_);
    const pmlib_handle_service_t* handles = frame::services().handles;
    EXPECT_NE(0u, handles->validate_mdo(mdo_)) << "a reference to the object was kept";
    for (pmlib_mdo_handle_t node : tree_) {
      EXPECT_NE(0u, handles->validate_mdo(node)) << "a reference to a child object was kept";
    }
  }
  pmlib_mdo_handle_t get() const { return mdo_; }

 private:
  void collect(pmlib_mdo_handle_t node) {
    for (const char* context : kContexts) {
      pmlib_mdo_handle_t child = nullptr;
      for (uint32_t ordinal = 1; pmlib_manager_mdo_child_get(node, context, ordinal, &child) == 0;
           ++ordinal) {
        tree_.push_back(child);
        collect(child);
        pmlib_manager_mdo_release(child);
      }
    }
  }

  pmlib_mdo_handle_t mdo_ = nullptr;
  std::vector<pmlib_mdo_handle_t> tree_;
};

// What an attribute added to an item through the extract callbacks.
struct Extracted {
  std::vector<uint32_t> numbers;
  std::vector<std::string> texts;
};

// A criterion of one implementation, released at the end of the scope.
class Crit {
 public:
  explicit Crit(const AttributeImpl& impl) : impl_(impl) {
    EXPECT_EQ(0u, impl_.criterion_create(&criterion_));
  }
  Crit(const Crit&) = delete;
  Crit& operator=(const Crit&) = delete;
  ~Crit() {
    if (criterion_ != nullptr) impl_.criterion_release(criterion_);
  }
  Criterion get() const { return criterion_; }

  // Each answers the implementation's code; the pass threshold starts at 1000, as evaluation
  // sets it, and is kept for threshold().
  pmlib_error_t set_value(uint32_t op, const char* text) {
    return impl_.criterion_set_value(criterion_, op, text, &threshold_);
  }
  pmlib_error_t set_seed(uint32_t op, pmlib_mdo_handle_t seed) {
    return impl_.criterion_set_seed(criterion_, op, seed, &threshold_);
  }
  int32_t threshold() const { return threshold_; }

  // The score of a value; the test fails when the scorer answers non-zero.
  int32_t number(uint32_t value) {
    int32_t score = 12345;
    EXPECT_NE(nullptr, impl_.score_number);
    if (impl_.score_number == nullptr) return score;
    EXPECT_EQ(0u, impl_.score_number(criterion_, value, &score)) << "value " << value;
    return score;
  }
  int32_t text(const char* value) {
    int32_t score = 12345;
    EXPECT_NE(nullptr, impl_.score_text);
    if (impl_.score_text == nullptr) return score;
    EXPECT_EQ(0u, impl_.score_text(criterion_, value, &score)) << "text " << value;
    return score;
  }

 private:
  const AttributeImpl& impl_;
  Criterion criterion_ = nullptr;
  int32_t threshold_ = kThresholdPass;
};

namespace fixture_detail {

// The context of the fake extract callbacks: the item being filled.
struct FakeItem {
  const char* ident;
  pmlib_mdo_handle_t mdo;
  pmlib_list_element_handle_t element;
  Extracted added;
};

inline FakeItem* item_of(ExtractContext context) { return static_cast<FakeItem*>(context); }

inline pmlib_error_t fake_get_ident(ExtractContext context, const char** out) {
  if (out == nullptr) return 0x90890001u;
  *out = item_of(context)->ident;
  return 0;
}
inline pmlib_error_t fake_get_mdo(ExtractContext context, pmlib_mdo_handle_t* out) {
  if (out == nullptr) return 0x90890001u;
  FakeItem* item = item_of(context);
  if (item->mdo == nullptr) return 0x10890003u;
  pmlib_manager_mdo_addref(item->mdo);  // the attribute gives it back
  *out = item->mdo;
  return 0;
}
inline pmlib_error_t fake_get_list_element(ExtractContext context,
                                           pmlib_list_element_handle_t* out) {
  if (out == nullptr) return 0x90890001u;
  FakeItem* item = item_of(context);
  if (item->element == nullptr) return 0x10890003u;
  *out = item->element;
  return 0;
}
inline pmlib_error_t fake_add_number(ExtractContext context, uint32_t number) {
  if ((number & kItemValueTextBit) != 0) return 0x9089000cu;
  std::vector<uint32_t>& numbers = item_of(context)->added.numbers;
  for (uint32_t held : numbers) {
    if (held == number) return 0;
  }
  numbers.push_back(number);
  return 0;
}
inline pmlib_error_t fake_add_text(ExtractContext context, const char* text) {
  if (text == nullptr || *text == '\0') return 0x900d0001u;
  std::vector<std::string>& texts = item_of(context)->added.texts;
  for (const std::string& held : texts) {
    if (held == text) return 0;
  }
  texts.emplace_back(text);
  return 0;
}

inline pmlib_error_t fake_get_reader(ExtractContext, const MdoReader** out) {
  if (out == nullptr) return 0x90890001u;
  *out = &service_reader();
  return 0;
}

inline const ExtractCallbacks kFakeCallbacks = {fake_get_ident,        fake_get_mdo,
                                                fake_get_list_element, fake_add_number,
                                                fake_add_text,         fake_get_reader};

}  // namespace fixture_detail

class AttributeTest : public pmtest::ModuleTest {
 protected:
  void SetUp() override {
    pmtest::ModuleTest::SetUp();
    log_ = std::make_unique<pmtest::LogCapture>(PMLIB_LOG_LEVEL_ERROR | PMLIB_LOG_LEVEL_WARNING, 0);
  }
  void TearDown() override {
    log_.reset();
    if (locale_ != nullptr) frame::services().lists->locale_release(locale_);
    locale_ = nullptr;
    pmtest::ModuleTest::TearDown();
  }

  // The registered implementation of an attribute name.
  static const AttributeImpl& impl(const char* name) {
    const AttributeImpl* found = nullptr;
    EXPECT_EQ(0u, registry_find(name, &found)) << name;
    return *found;
  }

  // The id of the element of a list with that display text (the test fails when absent).
  static uint32_t list_id(const char* list_type, const char* display) {
    pmlib_list_element_handle_t element = nullptr;
    uint32_t id = 0;
    EXPECT_EQ(0u, pmlib_manager_list_element_find(list_type, display, &element)) << display;
    if (element == nullptr) return 0;
    EXPECT_EQ(0u, pmlib_manager_list_element_id(element, &id));
    pmlib_manager_list_element_release(element);
    return id;
  }

  // Runs extract_values for an item and answers what it added.
  static Extracted extract(const AttributeImpl& impl, const char* ident, pmlib_mdo_handle_t mdo,
                           pmlib_list_element_handle_t element = nullptr) {
    fixture_detail::FakeItem item{ident, mdo, element, {}};
    EXPECT_EQ(0u, impl.extract_values(&item, &fixture_detail::kFakeCallbacks));
    return item.added;
  }

  // The playlist locale of the list service (released at teardown).
  pmlib_locale_handle_t locale() {
    if (locale_ == nullptr) {
      EXPECT_EQ(0u, frame::services().lists->locale_load("pmlib_locale_playlist", &locale_));
    }
    return locale_;
  }

  // True when the module logged exactly this warning since the test began.
  bool logged_warning(const std::string& message) const {
    return !log_->with_message(PMLIB_LOG_LEVEL_WARNING, message).empty();
  }
  size_t warning_count() const { return log_->at_level(PMLIB_LOG_LEVEL_WARNING).size(); }

 private:
  std::unique_ptr<pmtest::LogCapture> log_;
  pmlib_locale_handle_t locale_ = nullptr;
};

}  // namespace pmlib::attributes::testing

#endif  // PMLIB_TESTS_ATTRIBUTES_ATTR_FIXTURE_H_
