/*
 * Answers the command line before the panel starts. command_line returns nothing when the panel
 * should run, and otherwise the exit code that main hands back at once, having written the usage
 * text to one of the two streams it is given.
 */
#include "mavu_ui/usage.hpp"

namespace mavu_ui {

std::string usage() {
  // The adjacent literals join into one string that already ends in a newline, so callers add
  // none.
  return "usage: mavu-ui [--help]\n"
         "\n"
         "The panel of Mavu Remote: shows the agent's approval and sign-in requests as\n"
         "cards and sends the answers, and starts the main app when a remote session\n"
         "begins. The agent starts it, with MAVU_AGENT_DATA set and its standard input\n"
         "a pipe, and starts it again when it ends; it takes no arguments.\n"
         "\n"
         "Where its events come from, chosen at start:\n"
         "  the agent (default)    the control socket agent.sock in MAVU_AGENT_DATA, else\n"
         "                         in ~/Library/Application Support/Mavu Host; tried again\n"
         "                         every 2 s while no agent answers\n"
         "  MAVU_UI_DEMO=TEXT      invented events: a status; with TEXT starting with\n"
         "                         \"approval\" an approval request (three with \"more\" in\n"
         "                         it), with \"login\" in it a sign-in request\n"
         "  MAVU_HOST_DEMO_SCRIPT=STEPS\n"
         "                         invented sessions on a timeline: ACTION@SECONDS, comma-\n"
         "                         separated; ACTION is +PEER[/VIA[/KIND]], -PEER, lock or\n"
         "                         unlock\n"
         "\n"
         "Environment:\n"
         "  MAVU_AGENT_DATA        the agent's data folder; when set, the panel ends once\n"
         "                         its standard input closes (the agent is gone)\n"
         "  MAVU_THEME             dark or light; the system's when unset\n"
         "  MAVU_UI_SNAPSHOT=FILE  writes the first card it shows to FILE (PNG) and ends,\n"
         "                         without showing a window\n"
         "  MAVU_UI_SCALE          the snapshot's scale (default 2)\n"
         "  MAVU_UI_DRY=1          writes \"new peer: mavu ...\" instead of starting the\n"
         "                         main app\n";
}

std::optional<int> command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return std::nullopt;
  if (args.size() == 1 && args[0] == "--help") {
    // Help that was asked for is a success: it goes to out with code 0, while a wrong argument
    // goes to err with code 2.
    out << usage() << std::flush;
    return 0;
  }
  // The first argument that is not a lone --help.
  const std::string& bad = args[0] == "--help" ? args[1] : args[0];
  err << "Error: unknown argument " << bad << "\n\n" << usage() << std::flush;
  return 2;
}

}  // namespace mavu_ui
