/*
 * Turns the command line into an Options with CLI11, which writes straight into the fields, so an
 * option not given keeps the default set there. Validators refuse a bad size or row list while
 * parsing. The result is empty when the demo should run, else the exit status to end with.
 */
#include "options.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace mavu_demo {

bool Options::picked(const std::string& row) const { return std::find(rows.begin(), rows.end(), row) != rows.end(); }

std::optional<int> parse_options(int argc, const char* const* argv, Options& o, std::ostream& out, std::ostream& err) {
  CLI::App app{"The whole road on this machine: fake servers, Xvfb, PulseAudio, the agent and a test controller "
               "that shows each capability",
               "mavu-demo"};
  app.add_option("--agent", o.agent, "The mavu-agent program to run")->required()->check(CLI::ExistingFile);
  app.add_option("--seconds", o.seconds, "How long the controller watches")
      ->check(CLI::Range(0u, 3600u))
      ->capture_default_str();
  app.add_option("--png", o.png, "Where the last decoded picture goes")->capture_default_str();
  app.add_option("--size", o.size, "The display's size, WIDTHxHEIGHT")
      ->check(CLI::Validator(
          [](std::string& v) {
            // At least one and at most five digits on each side of a single x: "1280x720" has x at
            // 4 and 3 characters after it, so it passes; "1280x" and "123456x720" do not.
            const auto x = v.find('x');
            const bool ok = x != std::string::npos && x > 0 && x + 1 < v.size() && x < 6 && v.size() - x - 1 < 6 &&
                            v.find_first_not_of("0123456789x") == std::string::npos && v.find('x', x + 1) == std::string::npos;
            return ok ? std::string() : std::string("expected WIDTHxHEIGHT, like 1280x720");
          },
          "WIDTHxHEIGHT"))
      ->capture_default_str();
  app.add_option("--text", o.text, "What the controller types")->capture_default_str();
  app.add_option("--password", o.password, "The agent's permanent password (a random one by default)");
  app.add_flag("--approval", o.approval,
               "Let the controllers in by the local user's approval (given with `mavu-agent approve N`) instead of "
               "the password");
  std::string all_rows;
  for (const auto& r : capability_rows()) all_rows += (all_rows.empty() ? "" : ",") + r;
  app.add_option_function<std::string>(
         "--only",
         [&o](const std::string& list) {
           // Replaces the default of all rows. The validator below has parsed the same text, so
           // the error is reported there and not here.
           std::string error;
           if (auto rows = parse_only(list, error)) o.rows = *rows;
         },
         "Run only these rows, comma-separated, of: " + all_rows)
      ->check(CLI::Validator(
          [all_rows](std::string& v) {
            // An empty string means valid to CLI11; other text becomes the error message.
            std::string error;
            return parse_only(v, error) ? std::string() : error + " (rows: " + all_rows + ")";
          },
          "ROW,..."));
  app.add_flag("--keep", o.keep, "Keep the temporary folder (the agent's data and logs)");
  try {
    // A help request is a ParseError too, so its handler has to come first to give 0 and not 2.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, out, err);
  } catch (const CLI::ParseError& e) {
    // What is wrong, then the status the agent gives a usage error.
    app.exit(e, out, err);
    return 2;
  }
  return std::nullopt;
}

}  // namespace mavu_demo
