/*
 * Checks the functions that prepare provider settings and sign-in profiles, using JSON values in
 * memory and no files. A provider patch is first applied to the providers object, which it changes
 * in place, and normalise_model_lists then turns the model maps left by that step into arrays.
 * merge_auth_profiles takes the patch for the provider ids and the merged providers for the keys,
 * and returns a new document with a flag telling whether profiles changed. The tests concentrate
 * on null, blank and wrongly typed input, where the functions differ.
 */
#include "models/agent_files.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvane::models {
namespace {

using nlohmann::json;

TEST(EffectiveApiKey, OllamaDefaultTrimAndMarkers) {
  struct Case {
    std::string provider;
    std::optional<std::string> key;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"ollama", std::nullopt, "ollama-local"},
      {"ollama", "", "ollama-local"},
      {"ollama", "   ", "ollama-local"},
      {"ollama", " k1 ", "k1"},
      {"ollama", "custom-local", std::nullopt},
      {"openai", std::nullopt, std::nullopt},
      {"openai", " \t", std::nullopt},
      {"openai", "\u3000sk-1\u00a0", "sk-1"},
      {"openai", "MINIMAX-OAUTH", std::nullopt},
      {"openai", " Qwen-OAuth ", std::nullopt},
      {"openai", "CUSTOM-LOCAL", std::nullopt},
      {"openai", " secretref-managed ", std::nullopt},
      {"openai", "minimax-oauth-x", "minimax-oauth-x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(effective_api_key(c.provider, c.key), c.expected)
        << c.provider << " / " << c.key.value_or("<absent>");
  }
}

TEST(ApplyProviderPatch, BaseUrlSpellingsNullMembersAndRemoval) {
  json providers = {{"gone", {{"apiKey", "x"}}},
                    {"p", {{"baseURL", "http://old"}, {"api", "a"}, {"keep", 1}}}};
  // Null means different things by level: for a provider it removes the entry, or does nothing if
  // there is none, while for a member such as apiKey the null itself is stored. When both URL
  // spellings are given, baseUrl wins, and the old baseURL member disappears.
  json patch = {
      {"gone", nullptr},
      {"absent", nullptr},
      {"p", {{"baseURL", "http://upper"}, {"baseUrl", "http://lower"}, {"apiKey", nullptr}}}};
  ASSERT_TRUE(apply_provider_patch(providers, patch).ok());
  EXPECT_EQ(
      providers,
      (json{{"p", {{"baseUrl", "http://lower"}, {"api", "a"}, {"keep", 1}, {"apiKey", nullptr}}}}));
}

TEST(ApplyProviderPatch, ModelListsMergeByIdReplaceOrStay) {
  json providers = {
      {"obj", {{"models", {{"m1", {{"ctx", 8}}}, {"dropped", json::object()}}}}},
      {"arr", {{"models", json::array({{{"id", "old"}}})}}},
      {"keep", {{"models", {{"m", json::object()}}}}},
      {"clear", {{"models", {{"m", json::object()}}}}},
  };
  // A map of models is the full new list: m1 keeps its ctx and gains a name, while "dropped" goes
  // because the patch doesn't mention it. An array in the patch is ignored and the present list
  // stays; null removes the member.
  json patch = {
      {"obj", {{"models", {{"m1", {{"name", "One"}}}}}}},
      {"arr", {{"models", {{"b", json::object()}, {"a", {{"name", "A"}}}}}}},
      {"keep", {{"models", json::array({"ignored"})}}},
      {"clear", {{"models", nullptr}}},
  };
  ASSERT_TRUE(apply_provider_patch(providers, patch).ok());
  normalise_model_lists(providers);
  EXPECT_EQ(providers["obj"]["models"], json::parse(R"([{"ctx":8,"id":"m1","name":"One"}])"));
  // The order is b, a in the patch but a, b here, because nlohmann::json keeps object keys sorted.
  EXPECT_EQ(providers["arr"]["models"], json::parse(R"([{"id":"a","name":"A"},{"id":"b"}])"));
  EXPECT_EQ(providers["keep"]["models"], json::parse(R"([{"id":"m"}])"));
  EXPECT_FALSE(providers["clear"].contains("models"));
}

TEST(ApplyProviderPatch, AValueThatIsNeitherObjectNorNullFailsWithItsId) {
  for (const json& bad : {json(5), json("text"), json::array(), json(true)}) {
    json providers = json::object();
    auto applied = apply_provider_patch(providers, {{"bad", bad}});
    ASSERT_FALSE(applied.ok());
    // The message carries the provider id, so a patch with several entries shows which one was
    // refused.
    EXPECT_EQ(applied.message(), "provider「bad」的合并内容无效");
  }
}

TEST(NormaliseModelLists, TrimsIdsDropsBlankOnesAndMendsOtherTypes) {
  json providers = {
      {"a", {{"models", {{"  spaced  ", {{"id", "other"}}}, {"   ", json::object()}, {"n", 5}}}}},
      {"b", {{"models", nullptr}}},
      {"c", {{"models", "text"}}},
      {"d", {{"name", "no models"}}},
      {"e", "not an object"},
  };
  normalise_model_lists(providers);
  // The id comes from the trimmed map key and overrides an "id" inside the value. A blank key is
  // dropped, and the value 5, not being an object, leaves a model with only its id.
  EXPECT_EQ(providers["a"]["models"], json::parse(R"([{"id":"spaced"},{"id":"n"}])"));
  // A null or text "models" becomes an empty array, whereas an absent one is not added.
  EXPECT_EQ(providers["b"]["models"], json::array());
  EXPECT_EQ(providers["c"]["models"], json::array());
  EXPECT_EQ(providers["d"], (json{{"name", "no models"}}));
  EXPECT_EQ(providers["e"], "not an object");
}

TEST(MergeAuthProfiles, DefaultDocumentAndChangeFlag) {
  json no_key = {{"p", {{"baseUrl", "x"}}}};
  auto none = merge_auth_profiles(std::nullopt, {{"p", json::object()}}, no_key);
  EXPECT_EQ(none.document, json::parse(R"({"version":1,"profiles":{},"usageStats":{}})"));
  // The flag stays false although a default document was built: without a key there is no profile
  // to add.
  EXPECT_FALSE(none.changed);

  json keyed = {{"p", {{"apiKey", "  sk-1 "}}}};
  auto one = merge_auth_profiles(std::nullopt, {{"p", json::object()}}, keyed);
  EXPECT_EQ(one.document["profiles"],
            json::parse(R"({"p:default":{"type":"api_key","provider":"p","key":"sk-1"}})"));
  EXPECT_TRUE(one.changed);

  // Feeding the result back in with the same key must report no change, so repeated merges settle.
  auto again = merge_auth_profiles(one.document.dump(), {{"p", json::object()}}, keyed);
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(again.document, one.document);
}

TEST(MergeAuthProfiles, SignInProfilesAndOtherMembers) {
  const std::string text = R"({"version":2,"order":["p:default"],"lastGood":{"p":"p:default"},
    "profiles":{"p:default":{"type":"oauth","access":"t"},"q:default":{"type":"api_key","key":"k"}}})";
  const json oauth = {{"type", "oauth"}, {"access", "t"}};

  // Without a key the sign-in profile stays, an api-key profile goes.
  auto kept = merge_auth_profiles(text, {{"p", json::object()}, {"q", json::object()}},
                                  {{"p", {{"apiKey", "minimax-oauth"}}}, {"q", json::object()}});
  EXPECT_EQ(kept.document["profiles"], (json{{"p:default", oauth}}));
  EXPECT_EQ(kept.document["order"], json::array({"p:default"}));
  EXPECT_EQ(kept.document["version"], 2);
  EXPECT_TRUE(kept.changed);

  auto removed = merge_auth_profiles(text, {{"p", nullptr}}, json::object());
  // Removing the provider takes its sign-in profile along, unlike a provider that only lacks a
  // key.
  EXPECT_FALSE(removed.document["profiles"].contains("p:default"));

  auto replaced = merge_auth_profiles(text, {{"p", json::object()}}, {{"p", {{"apiKey", "new"}}}});
  // A real key replaces the whole sign-in profile; nothing of it, such as "access", is left over.
  EXPECT_EQ(replaced.document["profiles"]["p:default"],
            (json{{"type", "api_key"}, {"provider", "p"}, {"key", "new"}}));
}

TEST(MergeAuthProfiles, ShapesThatAreNotProfilesAreReplaced) {
  for (const std::string text : {"[1]", "not json", R"({"profiles":"x","keep":true})"}) {
    auto merged = merge_auth_profiles(text, {{"p", json::object()}}, json::object());
    EXPECT_TRUE(merged.document["profiles"].is_object()) << text;
    // Repairing the shape doesn't count as a change; the flag speaks of profiles only.
    EXPECT_FALSE(merged.changed) << text;
  }
  auto kept =
      merge_auth_profiles(R"({"profiles":"x","keep":true})", json::object(), json::object());
  // Existing members survive the repair, and a document that was already an object isn't given the
  // default version or usageStats.
  EXPECT_EQ(kept.document, json::parse(R"({"profiles":{},"keep":true})"));
}

}  // namespace
}  // namespace tolvane::models
