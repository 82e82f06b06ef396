#include <gtest/gtest.h>

#include <stdexcept>

#include "mavu_core/text.hpp"

using mavu_core::text::error_text;
using mavu_proto::text::add_context;
using mavu_proto::text::Text;
using mavu_proto::text::TextError;

namespace {
Text cause(Text context, Text inner) { return Text("error-cause", {{"context", std::move(context)}, {"cause", std::move(inner)}}); }
Text plain(const char* s) { return Text::plain(s); }
}  // namespace

TEST(ErrorText, SingleLinkHasNoWrapper) {
  EXPECT_EQ(error_text(mavu_base::Error("boom")), plain("boom"));
  Text t("auth-too-many-tries", {{"seconds", 30}});
  EXPECT_EQ(error_text(TextError(t)), t);
  EXPECT_EQ(error_text(std::runtime_error("bad")), plain("bad"));
}

TEST(ErrorText, PlainContextOverIoError) {
  auto e = mavu_base::Error("connection reset").context("sending the file");
  EXPECT_EQ(error_text(e), cause(plain("sending the file"), plain("connection reset")));
}

TEST(ErrorText, RepetitionsCollapse) {
  // An outer context that displays exactly like the root leaves only the root.
  EXPECT_EQ(error_text(mavu_base::Error("disk full").context("disk full").context("disk full")), plain("disk full"));
  // A plain link that repeats the root Text's display string yields to the Text.
  Text t("files-failed", {{"path", "/a"}});
  auto e = TextError(t);
  e.context(mavu_proto::text::to_string(t));
  EXPECT_EQ(error_text(e), t);
  // Repetitions are only collapsed when adjacent.
  EXPECT_EQ(error_text(mavu_base::Error("a").context("b").context("a")),
            cause(plain("a"), cause(plain("b"), plain("a"))));
}

TEST(ErrorText, RootTextStaysIntactAsInnermostCause) {
  Text root("files-not-found", {{"path", "/tmp/x"}, {"fallback", "Not found"}});
  auto e = TextError(root).context("copy");
  EXPECT_EQ(error_text(e), cause(plain("copy"), root));
}

TEST(ErrorText, OutermostTextTakenOnceInnerTextsArrivePlain) {
  mavu_base::Error e("io");
  add_context(e, Text("host-ended"));
  add_context(e, Text("agent-stopped", {{"n", 2}}));
  EXPECT_EQ(error_text(e), cause(Text("agent-stopped", {{"n", 2}}), cause(plain("host-ended"), plain("io"))));

  // The first link displaying like the outermost Text takes it, even a plain one.
  mavu_base::Error f("io");
  add_context(f, Text("host-ended"));
  f.context("host-ended");
  EXPECT_EQ(error_text(f), cause(Text("host-ended"), cause(plain("host-ended"), plain("io"))));

  // An outermost Text that renders empty is not matched.
  mavu_base::Error g("io");
  add_context(g, plain(""));
  EXPECT_EQ(error_text(g), cause(plain(""), plain("io")));
}
