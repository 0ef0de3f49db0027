/*
 * Tests how the arguments of an IPC call are checked against the kinds a command declares, and how
 * they are read afterwards. A table drives check_arg() for single arguments, covering accepted
 * values and the wording of refusals. The later tests pass a declared list to CallArgs::check()
 * and read values by name from its result. Reads are checked against the declaration too, so
 * passing the first check does not make every later read valid.
 */
#include "ipc/command_args.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace tolvane {
namespace {

using nlohmann::json;

struct ArgCase {
  ArgKind kind;
  const char* args;      // JSON text of the arguments object; nullptr = bytes payload
  const char* expected;  // "" = accepted, else the start of the reason
};

// Indexed by the numeric value of ArgKind, so the names must stand in the order of its
// enumerators. A kind added to the enumeration needs its name at the same place here.
constexpr const char* kKinds[] = {"Text",    "Bool",   "Json",   "OptText",
                                  "OptBool", "OptU32", "OptJson"};

// A failing case shows its arguments, not its bytes.
void PrintTo(const ArgCase& c, std::ostream* os) {
  *os << kKinds[static_cast<int>(c.kind)] << ' ' << (c.args == nullptr ? "bytes" : c.args);
}

// Test names that stay the same from build to build: kind, outcome and place in the table.
std::string case_name(const ::testing::TestParamInfo<ArgCase>& info) {
  // GoogleTest wants parameter names that are unique and made of letters, digits and underscores,
  // so the JSON text cannot be used. The index makes them unique: the first two rows become
  // Text_Accepts_0 and Text_Refuses_1.
  const ArgCase& c = info.param;
  return std::string(kKinds[static_cast<int>(c.kind)]) +
         (std::string_view(c.expected).empty() ? "_Accepts_" : "_Refuses_") +
         std::to_string(info.index);
}

class ArgKindTest : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgKindTest, AcceptsOrRejectsAsTheKindSays) {
  const ArgCase& c = GetParam();
  CallPayload payload;
  if (c.args == nullptr) {
    payload.bytes = true;
  } else {
    // Parsing throws on malformed text, so a typing error in a row fails its test instead of
    // passing as a refusal.
    payload.json = json::parse(c.args);
  }
  Status st = check_arg("some_command", {"v", c.kind}, payload);
  if (std::string(c.expected).empty()) {
    EXPECT_TRUE(st.ok()) << c.args << " -> " << (st.ok() ? "" : st.message());
  } else {
    ASSERT_FALSE(st.ok()) << c.args;
    const std::string prefix = "invalid args `v` for command `some_command`: ";
    // rfind with position 0 can match only at the start, which makes it a prefix test. It has to
    // be an assertion, because the substr below relies on the prefix being there.
    ASSERT_EQ(st.message().rfind(prefix, 0), 0u) << st.message();
    EXPECT_EQ(st.message().substr(prefix.size()).rfind(c.expected, 0), 0u) << st.message();
  }
}

// The rows fix the edges between kinds. Json accepts null but not an absent key, while the
// optional kinds accept both. OptU32 takes 4294967295, the largest 32-bit value, and refuses
// 4294967296 and -1 as invalid values. 30.0 is refused as the wrong type although it is whole,
// because the JSON parser reads it as a floating-point number.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgKindTest,
    ::testing::Values(
        ArgCase{ArgKind::Text, R"({"v":"x"})", ""},
        ArgCase{ArgKind::Text, R"({})", "command some_command missing required key v"},
        ArgCase{ArgKind::Text, R"({"v":null})", "invalid type: null"},
        ArgCase{ArgKind::Text, R"({"v":5})", "invalid type: integer `5`"},
        ArgCase{ArgKind::Bool, R"({"v":false})", ""},
        ArgCase{ArgKind::Bool, R"({"v":"true"})", "invalid type: string \"true\""},
        ArgCase{ArgKind::Bool, R"({"w":true})", "command some_command missing required key v"},
        ArgCase{ArgKind::Json, R"({"v":null})", ""}, ArgCase{ArgKind::Json, R"({"v":[1,{}]})", ""},
        ArgCase{ArgKind::Json, R"({})", "command some_command missing required key v"},
        ArgCase{ArgKind::OptText, R"({})", ""}, ArgCase{ArgKind::OptText, R"({"v":null})", ""},
        ArgCase{ArgKind::OptText, R"({"v":true})", "invalid type: boolean `true`"},
        ArgCase{ArgKind::OptBool, R"({"v":null})", ""},
        ArgCase{ArgKind::OptBool, R"({"v":1})", "invalid type: integer `1`"},
        ArgCase{ArgKind::OptU32, R"({"v":30})", ""}, ArgCase{ArgKind::OptU32, R"({"v":0})", ""},
        ArgCase{ArgKind::OptU32, R"({"v":4294967295})", ""},
        ArgCase{ArgKind::OptU32, R"({"v":4294967296})", "invalid value: "},
        ArgCase{ArgKind::OptU32, R"({"v":-1})", "invalid value: "},
        ArgCase{ArgKind::OptU32, R"({"v":30.5})", "invalid type: "},
        ArgCase{ArgKind::OptU32, R"({"v":30.0})", "invalid type: "},
        ArgCase{ArgKind::OptU32, R"({"v":"30"})", "invalid type: "},
        ArgCase{ArgKind::OptU32, R"({})", ""}, ArgCase{ArgKind::OptJson, R"({"v":{"a":1}})", ""},
        ArgCase{ArgKind::OptJson, R"({"v":null})", ""},
        ArgCase{ArgKind::Text, nullptr,
                "command some_command expected a value for key v but the IPC call used a bytes "
                "payload"}),
    case_name);

TEST(CallArgs, NullAndAbsentOptionalsReadAsNone) {
  CallPayload payload;
  payload.json = json::parse(R"({"a":null,"n":7,"j":null,"t":"x"})");
  static constexpr ArgSpec kDeclared[] = {{"a", ArgKind::OptText}, {"missing", ArgKind::OptText},
                                          {"n", ArgKind::OptU32},  {"o", ArgKind::OptJson},
                                          {"j", ArgKind::Json},    {"t", ArgKind::Text}};
  auto args = CallArgs::check("some_command", kDeclared, payload);
  ASSERT_TRUE(args) << args.message();
  // Reads of optional kinds have two layers: the outer result says whether the read matches the
  // declaration, the inner optional whether a value was given. Here "a" is null and "missing" is
  // absent, and both give an empty inner optional.
  EXPECT_FALSE(args->opt_text("a")->has_value());
  EXPECT_FALSE(args->opt_text("missing")->has_value());
  EXPECT_EQ(*args->opt_u32("n"), 7u);
  EXPECT_FALSE(args->opt_json("o")->has_value());
  // For the required Json kind null is a value in its own right, so it is returned as JSON null
  // and not as nothing.
  EXPECT_TRUE(args->json("j")->get().is_null());
  EXPECT_EQ(*args->text("t"), "x");
}

TEST(CallArgs, CheckReportsTheFirstBadArgumentInDeclaredOrder) {
  CallPayload payload;
  // Both arguments are bad: "a" is absent and "b" is a number where text is declared. Only "b" is
  // in the payload, so naming "a" shows that the declared list sets the order.
  payload.json = json::parse(R"({"b":1})");
  static constexpr ArgSpec kDeclared[] = {{"a", ArgKind::Text}, {"b", ArgKind::Text}};
  auto args = CallArgs::check("some_command", kDeclared, payload);
  ASSERT_FALSE(args);
  EXPECT_EQ(args.message(),
            "invalid args `a` for command `some_command`: command some_command missing required "
            "key a");
}

// A body that drifts from its row (a misspelt key, another kind) gets an error
// value even when the payload happens to hold that key.
TEST(CallArgs, UndeclaredOrMistypedReadsAreErrors) {
  CallPayload payload;
  // The payload holds "wsurl" as well as "wsUrl", so the first read below fails for want of a
  // declaration and not for want of a value.
  payload.json = json::parse(R"({"wsUrl":"ws://x","wsurl":"ws://y","flag":true})");
  static constexpr ArgSpec kDeclared[] = {{"wsUrl", ArgKind::Text}, {"flag", ArgKind::OptBool}};
  auto args = CallArgs::check("ensure", kDeclared, payload);
  ASSERT_TRUE(args);
  EXPECT_EQ(args->text("wsurl").message(),
            "command `ensure` reads argument `wsurl`, which it does not declare");
  // The kinds must agree exactly. The text is present and would satisfy an optional read, but
  // asking for it as optional is still an error.
  EXPECT_EQ(args->opt_text("wsUrl").message(),
            "command `ensure` reads argument `wsUrl` as optText, but it is declared as text");
  EXPECT_EQ(args->boolean("flag").message(),
            "command `ensure` reads argument `flag` as bool, but it is declared as optBool");
  // Failed reads leave the arguments usable, and a correct read still returns its value.
  EXPECT_EQ(*args->text("wsUrl"), "ws://x");
}

}  // namespace
}  // namespace tolvane
