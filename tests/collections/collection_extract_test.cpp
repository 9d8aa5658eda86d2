// The extract context and callbacks that an attribute implementation sees during an add, checked
// with a probe attribute attached to a collection beside the registered ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "attributes/playlist_impl_attributes.h"
#include "collection_test_util.h"
#include "collections/playlist_collection.h"
#include "pmlib/manager.h"
#include "pmlib/playlist.h"

namespace colltest {
namespace {

namespace a = pmlib::attributes;

// What the probe saw during its last extract_values.
struct ProbeLog {
  // The error fields start at 1, which is neither success nor a code the tests expect, so a
  // callback that was never reached shows up as a failed comparison.
  a::ExtractContext context = nullptr;
  const a::ExtractCallbacks* callbacks = nullptr;
  std::string ident;
  pmlib_error_t get_ident = 1;
  pmlib_error_t get_mdo = 1;
  pmlib_mdo_handle_t mdo = nullptr;
  pmlib_error_t get_list_element = 1;
  pmlib_list_element_handle_t element = nullptr;
  pmlib_error_t number_with_text_bit = 1;
  pmlib_error_t number = 1;
  pmlib_error_t number_again = 1;
  pmlib_error_t text = 1;
  pmlib_error_t text_again = 1;
  pmlib_error_t missing_out = 1;
};
// Global because the extract function is a plain function pointer that gets only the context and
// the callback table. Each test resets it through probed().
ProbeLog g_probe;

pmlib_error_t probe_name(const char** out) {
  *out = "PM_Probe";
  return 0;
}
pmlib_error_t probe_operator(uint32_t, uint32_t*) { return 0x10890003u; }
pmlib_error_t probe_criterion(a::Criterion*) { return 0x90890002u; }
pmlib_error_t probe_release(a::Criterion) { return 0; }

// Runs inside the add call and asserts nothing itself: it records each callback's result so the
// test can check them once the add has returned.
pmlib_error_t probe_extract(a::ExtractContext context, const a::ExtractCallbacks* callbacks) {
  ProbeLog& log = g_probe;
  log.context = context;
  log.callbacks = callbacks;
  const char* ident = nullptr;
  log.get_ident = callbacks->get_ident(context, &ident);
  // Copied into a string because the log is read after the add, when the pointer handed out may no
  // longer hold.
  if (ident != nullptr) log.ident = ident;
  log.get_mdo = callbacks->get_mdo(context, &log.mdo);
  // The reference get_mdo added is the attribute's to give back.
  if (log.get_mdo == 0) pmlib_manager_mdo_release(log.mdo);
  // Both getters are called on every add; the kind of item added decides which one succeeds and
  // which returns 0x10890003.
  log.get_list_element = callbacks->get_list_element(context, &log.element);
  log.missing_out = callbacks->get_ident(context, nullptr);
  // This is 5 with the top bit set. Stored entries tell texts from numbers by a bit in the value,
  // so such a number has to be refused. It goes before the valid adds to show that a refusal does
  // not block them.
  log.number_with_text_bit = callbacks->add_number(context, 0x80000005u);
  log.number = callbacks->add_number(context, 42);
  log.number_again = callbacks->add_number(context, 42);
  log.text = callbacks->add_text(context, "probe text");
  log.text_again = callbacks->add_text(context, "probe text");
  return 0x90890000u;  // a failing attribute does not fail the add
}

// Filled by position, so the order must match the members of AttributeImpl; a member added or
// moved there shifts these entries.
const a::AttributeImpl kProbe = {
    nullptr, nullptr, probe_name, probe_operator, probe_extract, probe_criterion, nullptr,
    nullptr, nullptr, nullptr,    nullptr,        nullptr,       probe_release,   nullptr,
};

class ExtractTest : public CollectionTest {
 protected:
  // The probe column has to be in place before the first add, since extraction happens during the
  // add. The collection itself is released by the fixture.
  pmlib_playlist_collection_handle_t probed(const char* name) {
    pmlib_playlist_collection_handle_t handle = create(name);
    c::AttributeColumn* column = nullptr;
    EXPECT_EQ(c::column_create(&kProbe, &column), 0u);
    EXPECT_EQ(c::insert_column(c::from_handle(handle), "PM_Probe", column), 0u);
    g_probe = ProbeLog{};
    return handle;
  }
};

TEST_F(ExtractTest, CallbacksOfADataObjectAdd) {
  pmlib_playlist_collection_handle_t collection = probed("probe");
  pmlib_mdo_handle_t track = mdo(R"({"context": "pmlib_ctx_track"})");
  ASSERT_EQ(pmlib_playlist_collection_add_mdo(collection, "item-1", track), 0u);

  EXPECT_EQ(g_probe.get_ident, 0u);
  EXPECT_EQ(g_probe.ident, "item-1");
  EXPECT_EQ(g_probe.get_mdo, 0u);
  EXPECT_EQ(g_probe.mdo, track);
  EXPECT_EQ(g_probe.get_list_element, 0x10890003u);
  EXPECT_EQ(g_probe.missing_out, 0x90890001u);
  EXPECT_EQ(g_probe.number_with_text_bit, 0x9089000cu);
  EXPECT_EQ(g_probe.number, 0u);
  EXPECT_EQ(g_probe.number_again, 0u);
  EXPECT_EQ(g_probe.text, 0u);
  EXPECT_EQ(g_probe.text_again, 0u);
  // The refused number left the others in place; the repeats added nothing.
  std::vector<std::string> values = item_values(collection, "PM_Probe", "item-1");
  // Sorted so the check does not depend on stored order; "42" comes before "probe text" because
  // digits sort before letters.
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"42", "probe text"}));
  // The host's own reference survived the probe's release of the one get_mdo added.
  const char* type = nullptr;
  EXPECT_EQ(pmlib_manager_mdo_get_type(track, &type), 0u);
  EXPECT_STREQ(type, "pmlib_ctx_track");
}

TEST_F(ExtractTest, CallbacksOfAListElementAdd) {
  pmlib_playlist_collection_handle_t collection = probed("probe");
  pmlib_list_element_handle_t element = nullptr;
  ASSERT_EQ(pmlib_manager_list_element_get("pmlib_list_type_genres", 10000, &element), 0u);
  ASSERT_EQ(pmlib_playlist_collection_add_list_element(collection, "e", element), 0u);
  // Released before the checks below, which only compare the handle's value and never use the
  // element.
  pmlib_manager_list_element_release(element);
  EXPECT_EQ(g_probe.get_mdo, 0x10890003u);
  // Still the log's initial null: the refused call handed out no object, and the probe releases
  // one only on success.
  EXPECT_EQ(g_probe.mdo, nullptr);
  EXPECT_EQ(g_probe.get_list_element, 0u);
  EXPECT_EQ(g_probe.element, element);
}

// Uses the context and callback table the probe saved during the add, as an attribute that wrongly
// kept them would.
TEST_F(ExtractTest, ContextIsRefusedOnceTheAddIsOver) {
  pmlib_playlist_collection_handle_t collection = probed("probe");
  ASSERT_EQ(pmlib_playlist_collection_add_mdo(collection, "x", mdo(R"({"context": "x"})")), 0u);
  ASSERT_NE(g_probe.callbacks, nullptr);
  const char* ident = nullptr;
  EXPECT_NE(g_probe.callbacks->get_ident(g_probe.context, &ident), 0u);
  EXPECT_EQ(ident, nullptr);
  EXPECT_NE(g_probe.callbacks->add_number(g_probe.context, 7), 0u);
  // The late 7 is absent, so the item holds just what was added during extraction.
  std::vector<std::string> values = item_values(collection, "PM_Probe", "x");
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"42", "probe text"}));
}

}  // namespace
}  // namespace colltest
