// Deep and long statements on a thread with a 256 KiB stack, as media hosts run their calls:
// groups nested as deep as allowed run, one level deeper is refused with a message naming the
// place, through validation as well as generation, and chains of 100,000 terms (AND, OR, score
// operators, ORDER sums) run in loops and give what their short forms give.
#include <pthread.h>

#include <functional>
#include <string>

#include "generation_fixture.h"
#include "pdl/playlist_pdl_model.h"

namespace gentest {
namespace {

constexpr size_t kHostStack = 256 * 1024;
constexpr uint32_t kChain = 100000;

// Runs work on a new thread whose stack is kHostStack bytes.
void on_small_stack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kHostStack), 0);
  pthread_t thread;
  auto body = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

std::string repeat(const std::string& text, uint32_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (uint32_t i = 0; i < times; ++i) out += text;
  return out;
}

// term joined with itself by op, times terms in all.
std::string chain(const std::string& term, const std::string& op, uint32_t times) {
  return term + repeat(" " + op + " " + term, times - 1);
}

class NestingTest : public GenerationTest {
 protected:
  struct Outcome {
    pmlib_error_t validated = 0;
    std::string validate_message;
    Generated generated;
    pmlib_error_t generated_api = 0;  // the public generation call
  };

  // Validates and generates statement on a small stack, through the public calls and the core.
  Outcome small_stack(const std::string& statement, pmlib_playlist_collection_handle_t collection) {
    Outcome out;
    pmlib_user_handle_t host = user();
    on_small_stack([&] {
      pmlib_bool_t needs_seed = 0;
      out.validated = pmlib_playlist_statement_validate(statement.c_str(), collection, &needs_seed);
      const pmlib_error_info_t* info = pmlib_manager_error_info();
      if (info->error_description != nullptr) out.validate_message = info->error_description;
      pmlib_playlist_results_handle_t results = nullptr;
      out.generated_api =
          pmlib_playlist_generate_playlist(host, statement.c_str(), collection, nullptr, &results);
      if (results != nullptr) {
        EXPECT_EQ(pmlib_playlist_results_release(results), 0u);
      }
      out.generated = run(statement, collection);
    });
    return out;
  }
};

TEST_F(NestingTest, GroupsAtTheBoundRunAndOneMoreIsRefusedWhereItOpens) {
  pmlib_playlist_collection_handle_t collection = shelf();
  const uint32_t bound = pmlib::pdl::kMaxNesting;
  // open, then depth times "(", inner, then depth times close, then tail.
  struct Case {
    const char* open;
    const char* inner;
    const char* close;
    const char* tail;
    const char* same_as;  // a flat statement that gives the same playlist
  };
  const Case cases[] = {
      {"GENPL WHERE ", "PM_Tempo >= 100", ")", "", "GENPL WHERE PM_Tempo >= 100"},
      // Each group is the left side of the AND around it, one call deeper in every stage.
      {"GENPL WHERE ", "PM_Tempo >= 100", ") AND PM_Tempo < 150", "",
       "GENPL WHERE PM_Tempo >= 100 AND PM_Tempo < 150"},
      {"GENPL WHERE PM_Tempo < 150 AND ", "PM_Tempo < 100", ") OR PM_Tempo >= 125", "",
       "GENPL WHERE PM_Tempo < 150 AND (PM_Tempo < 100 OR PM_Tempo >= 125)"},
      {"GENPL ORDER ", "PM_Tempo LIKE 120", ")", "", "GENPL ORDER PM_Tempo LIKE 120"},
      {"GENPL ORDER ", "PM_Tempo LIKE 120", ") * 1", " LIMIT 3 RESULTS",
       "GENPL ORDER PM_Tempo LIKE 120 LIMIT 3 RESULTS"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.same_as);
    auto statement = [&](uint32_t depth) {
      return test.open + std::string(depth, '(') + test.inner + repeat(test.close, depth) +
             test.tail;
    };
    const Generated expected = ok(test.same_as, collection);
    ASSERT_FALSE(expected.items.empty());

    const Outcome at = small_stack(statement(bound), collection);
    EXPECT_EQ(at.validated, 0u) << at.validate_message;
    EXPECT_EQ(at.generated_api, 0u);
    EXPECT_EQ(at.generated.code, 0u) << at.generated.message;
    EXPECT_EQ(at.generated.scores(), expected.scores());

    const std::string past = statement(bound + 1);
    // The group that opens one level too deep is named with the rest of the statement.
    const std::string message = "statement nested too deeply at '" +
                                past.substr(std::string(test.open).size() + bound) + "'";
    const Outcome beyond = small_stack(past, collection);
    EXPECT_EQ(beyond.validated, 0x90890601u);
    EXPECT_EQ(beyond.validate_message, message);
    EXPECT_EQ(beyond.generated_api, 0x90890601u);
    EXPECT_EQ(beyond.generated.code, 0x90890601u);
    EXPECT_EQ(beyond.generated.message, message);
  }
}

// 200,000 groups (a statement of 400 KB) once crashed an 8 MiB stack.
TEST_F(NestingTest, FarTooDeepIsRefusedNotACrash) {
  pmlib_playlist_collection_handle_t collection = shelf();
  const uint32_t depth = 200000;
  for (const std::string& statement :
       {"GENPL WHERE " + std::string(depth, '(') + "PM_Tempo >= 100" + std::string(depth, ')'),
        "GENPL ORDER " + std::string(depth, '(') + "PM_Tempo LIKE 1" + std::string(depth, ')')}) {
    const Outcome out = small_stack(statement, collection);
    EXPECT_EQ(out.validated, 0x90890601u);
    EXPECT_EQ(out.validate_message.rfind("statement nested too deeply at '(((", 0), 0u);
    EXPECT_EQ(out.generated_api, 0x90890601u);
    EXPECT_EQ(out.generated.code, 0x90890601u);
  }
}

// A chain is not nesting: 100,000 terms joined by AND, OR, a score operator or "+" run in loops.
TEST_F(NestingTest, LongChainsRunOnASmallStackAsTheirShortForms) {
  pmlib_playlist_collection_handle_t collection = shelf();
  struct Case {
    std::string statement;
    const char* same_as;
  };
  const Case cases[] = {
      {"GENPL WHERE " + chain("PM_Tempo >= 100", "AND", kChain), "GENPL WHERE PM_Tempo >= 100"},
      {"GENPL WHERE " + chain("PM_Tempo < 100", "OR", kChain - 1) + " OR PM_Tempo >= 150",
       "GENPL WHERE PM_Tempo < 100 OR PM_Tempo >= 150"},
      // x AND (y OR (x AND (y OR ...))): every OR filters a copy of what the AND before it holds.
      {"GENPL WHERE " + chain("PM_Tempo >= 100 AND PM_Tempo < 150", "OR", kChain / 2),
       "GENPL WHERE PM_Tempo >= 100 AND PM_Tempo < 150"},
      // Each score operator compares the LIKE scores with the rest, which rescores them to 0.
      {"GENPL WHERE " + chain("PM_Tempo LIKE 120", ">", kChain),
       "GENPL WHERE PM_Tempo LIKE 120 > PM_Tempo LIKE 120 > PM_Tempo LIKE 120"},
      {"GENPL ORDER " + chain("PM_Tempo LIKE 120", "+", kChain),
       "GENPL ORDER PM_Tempo LIKE 120 * 100000"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.same_as);
    const Generated expected = ok(test.same_as, collection);
    ASSERT_FALSE(expected.items.empty());
    const Outcome out = small_stack(test.statement, collection);
    EXPECT_EQ(out.validated, 0u) << out.validate_message;
    EXPECT_EQ(out.generated_api, 0u);
    EXPECT_EQ(out.generated.code, 0u) << out.generated.message;
    EXPECT_EQ(out.generated.scores(), expected.scores());
  }
}

}  // namespace
}  // namespace gentest
