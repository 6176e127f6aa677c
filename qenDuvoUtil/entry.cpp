/*
 * Parses the command line into one Options object and runs the single command it names.
 * DeclareCommands ties parser options to fields of the command records, so parsing fills the
 * records and Execute reads them afterwards. Main owns the parser, the records and the command
 * table for the whole run, because they point into each other. It runs a command's prologue before
 * its Execute and turns a parse, prologue or command failure into one line on `err` and status 1.
 */
#include "qenDuvoUtil/entry.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <functional>
#include <iostream>

#include "qenDuvoUtil/options.h"
#include "qenDuvoUtil/prologue.h"

namespace qenduvoutil {
namespace {

// One command of the table: its parser, the prologue it runs and its record's Execute.
struct Command {
  // Owned by the root parser, so it is valid only while that parser lives.
  CLI::App* app = nullptr;
  Prologue prologue;
  std::function<errorutil::Error(const Args&)> execute;
  Args rest;  // left-over positional arguments
};

// The parser keeps the address of the new element's `rest`, and the stored function keeps a
// reference to `record`. Both must stay in place until the command has run, and so must the
// element behind the returned reference.
template <typename Record>
Command& AddCommand(CLI::App& root, std::vector<Command>& commands, Record& record, const std::string& word,
                    const std::string& description, bool hidden, Prologue prologue) {
  Command& command = commands.emplace_back();
  command.app = root.add_subcommand(word, description);
  // An empty group name keeps the command out of the help, but it still runs when typed.
  if (hidden) command.app->group("");
  command.prologue = prologue;
  // Captured by reference because the parser fills the record later; a copy taken here would hold
  // only the defaults.
  command.execute = [&record](const Args& args) { return record.Execute(args); };
  // Words left over after a command are collected here and passed to Execute rather than rejected
  // as unexpected. The empty group keeps this catch-all out of the help.
  command.app->add_option("args", command.rest)->group("");
  return command;
}

// Hidden options stay in a group of their own that the help leaves out: the parser's own way
// of hiding them would also leave their names out of its error messages.
constexpr char kHiddenGroup[] = "Hidden";

class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_group(std::string group, bool is_positional, std::vector<const CLI::Option*> opts) const override {
    // An empty string drops the whole group, heading included; other groups keep the parser's
    // usual layout.
    if (group == kHiddenGroup) return {};
    return CLI::Formatter::make_group(std::move(group), is_positional, std::move(opts));
  }
};

// Binds the field itself, so a flag that is not given leaves the record's default in place.
void Flag(CLI::App* app, const std::string& name, bool& field, const std::string& description,
          bool hidden = false) {
  auto* option = app->add_flag(name, field, description);
  if (hidden) option->group(kHiddenGroup);
}

void Text(CLI::App* app, const std::string& name, std::string& field, const std::string& description,
          bool hidden = false) {
  auto* option = app->add_option(name, field, description);
  if (hidden) option->group(kHiddenGroup);
}

// The whole command table. `commands` must not reallocate while the parser holds its
// elements' fields, so the caller reserves it.
void DeclareCommands(CLI::App& root, Options& o, std::vector<Command>& commands) {
  // Main answers a lone -v or --version before a parser exists. Declaring the flag here lists it
  // in the help and lets the parser accept it in front of a command.
  root.add_flag("-v,--version", o.AgentVersion, "retrieve duvo version");

  // Prologue fields not named in the braces keep that type's own defaults. Only enroll, logs and
  // status turn dropPrivileges off.
  auto* enroll = AddCommand(root, commands, o.EnrollCMD, "enroll", "initiate enrollment", false,
                            {.logName = "qenDuvoEnroll", .dropPrivileges = false})
                     .app;
  Text(enroll, "-u,--user", o.EnrollCMD.UserName, "username for enrollment");
  Text(enroll, "-p,--password", o.EnrollCMD.Password, "password for enrollment");
  Text(enroll, "-g,--group", o.EnrollCMD.GroupID, "organization groupID to which device must enroll");
  Text(enroll, "-t,--token", o.EnrollCMD.AuthToken, "auth token for enrollment");
  Text(enroll, "-s,--server", o.EnrollCMD.Server, "console DS URL to which device has to enroll");
  Flag(enroll, "--continue-using-cookie", o.EnrollCMD.OpenEnroll, "to complete open enrollment", true);
  Text(enroll, "--proxy-server", o.EnrollCMD.ProxyServer,
       "if enrollment needs to go through proxy, provide the proxy server info");
  Text(enroll, "--proxy-password", o.EnrollCMD.ProxyPassword,
       "password for proxy server, applicable if proxy requires username");
  Text(enroll, "--proxy-user", o.EnrollCMD.ProxyUserName,
       "username for proxy server, applicable if proxy requires username password");
  Text(enroll, "--samlcb", o.EnrollCMD.SamlCB, "get saml callback info", true);

  AddCommand(root, commands, o.BeaconCMD, "beacon", "command to trigger beacon", false, {.rootPrefix = "Beacon"});

  auto* sample = AddCommand(root, commands, o.SampleCMD, "sample", "command to trigger samples", false,
                            {.rootPrefix = "Sample"})
                     .app;
  // Declared directly because it needs more than Text offers: the help shows the record's initial
  // value as the default, and a value outside the list fails the parse. With `--type disk`,
  // neither the prologue nor Execute runs.
  sample->add_option("--type", o.SampleCMD.SampleType, "device sample type")
      ->capture_default_str()
      ->check(CLI::IsMember({"system", "network", "certificate", "profile", "application", "security", "all"}));

  auto* sensor = AddCommand(root, commands, o.SensorCMD, "sensor", "command to handle sensor actions", false,
                            {.rootPrefix = "Sensor", .readsStore = true})
                     .app;
  Text(sensor, "--name", o.SensorCMD.Name, "show named sensor value");
  Flag(sensor, "--sync", o.SensorCMD.Sync, "to trigger sensor fetch, execute and sync");
  Flag(sensor, "--get", o.SensorCMD.GetSensors, "to retrieve sensor values");
  Flag(sensor, "--pretty", o.SensorCMD.Pretty, "pretty-printing the sensor result");

  auto* puppet = AddCommand(root, commands, o.PuppetCMD, "puppet", "install/uninstall puppet using ruby gems", true,
                            {.logName = "qenDuvoPuppetConfig", .rootPrefix = "Puppet", .readsStore = true})
                     .app;
  Flag(puppet, "--install", o.PuppetCMD.Install, "install puppet using ruby gems");
  Flag(puppet, "--uninstall", o.PuppetCMD.Uninstall, "uninstall puppet using ruby gems");

  auto* service = AddCommand(root, commands, o.ServiceCMD, "service", "command to handle duvo services", false,
                             {.rootPrefix = "Service"})
                      .app;
  Flag(service, "--stop", o.ServiceCMD.Stop, "to initiate stop duvo services");
  Flag(service, "--start", o.ServiceCMD.Start, "to initiate start duvo services");
  Flag(service, "--restart", o.ServiceCMD.Restart, "to initiate reload/restart duvo services", true);

  auto* upgrade = AddCommand(root, commands, o.UpgradeCMD, "upgrade", "to check and upgrade Corvane Duvo", false,
                             {.rootPrefix = "Upgrade", .readsStore = true})
                      .app;
  Flag(upgrade, "--db-only", o.UpgradeCMD.DBMigrate, "migrate the DB during upgrade", true);
  // No clash with the root's --version: Main's shortcut looks only at a command line of one word,
  // and after `upgrade` this option is matched first and takes a value.
  Text(upgrade, "--version", o.UpgradeCMD.AgentVersion, "duvo version for migrating the DB", true);

  auto* unenroll = AddCommand(root, commands, o.UnenrollCMD, "unenroll", "command to unenroll the device from console",
                              false, {.rootPrefix = "Unenroll", .readsStore = true})
                       .app;
  Flag(unenroll, "--skipAppRemoval", o.UnenrollCMD.SkipAppRemoval, "skip triggering app removal script", true);

  AddCommand(root, commands, o.UninstallCMD, "uninstall", "command to uninstall the device from locally", true,
             {.rootPrefix = "Uninstall", .readsStore = true});

  auto* resource = AddCommand(root, commands, o.DSMClientCMD, "resource", "command to handle resource actions", false,
                              {.rootPrefix = "Ressource", .readsStore = true})
                       .app;
  // Required, so a bare `resource` fails in the parser and never reaches Execute. A command was
  // found in that case, so ParseFailure passes on the parser's own message.
  resource->add_flag("--sync", o.DSMClientCMD.Sync, "to fetch duvo assigned resources and process")->required();

  auto* cookie = AddCommand(root, commands, o.CookieRead, "cookie-read", "command to read cookie", true, {}).app;
  Text(cookie, "--name", o.CookieRead.CookieName, "name of the cookie", true);

  auto* logs = AddCommand(root, commands, o.LogsCMD, "logs", "command to manage duvo logs", false,
                          {.dropPrivileges = false})
                   .app;
  logs->add_flag("--collect", o.LogsCMD.Collect, "to collect duvo logs")->required();
  Text(logs, "--path", o.LogsCMD.LogPath, "absolute path where duvo needs to copy the log file");

  auto* status = AddCommand(root, commands, o.StatusCMD, "status", "command to report duvo status", false,
                            {.dropPrivileges = false})
                     .app;
  Flag(status, "--app", o.StatusCMD.Apps, "return the managed app status");
  Flag(status, "--dependency", o.StatusCMD.Dependency, "return the prerequisite apps status");
  Flag(status, "--enroll", o.StatusCMD.Enroll, "return the enrollment status");
  Flag(status, "--profile", o.StatusCMD.Profile, "return the profile status");
  Flag(status, "--featureflag", o.StatusCMD.FeatureFlag, "return the feature flag status", true);
  Flag(status, "--pretty", o.StatusCMD.Pretty, "pretty-printing the status result");

  auto* featureflag = AddCommand(root, commands, o.FeatureFlagCMD, "featureflag", "command to manage feature flag",
                                 true, {.rootPrefix = "FeatureFlag", .readsStore = true})
                          .app;
  Text(featureflag, "--name", o.FeatureFlagCMD.Name, "name of the feature flag");
  Flag(featureflag, "--enable", o.FeatureFlagCMD.Enable, "enable the named feature flag");
  Flag(featureflag, "--disable", o.FeatureFlagCMD.Disable, "disable the named feature flag");
  Flag(featureflag, "--status", o.FeatureFlagCMD.Status, "return the status of the feature flag");

  AddCommand(root, commands, o.DeviceWipeCMD, "devicewipe", "command to initiate device wipe", true,
             {.rootPrefix = "DeviceWipe", .readsStore = true});
}

// The parser's messages as one line.
std::string OneLine(std::string text) {
  // Inner line breaks become spaces and trailing ones are then trimmed: "a\nb\n" gives "a b".
  // Callers add the final line end themselves.
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The parser's message, except that a word which names no command is called that rather than
// "a subcommand is required".
std::string ParseFailure(CLI::App& root, const CLI::ParseError& e) {
  const std::vector<std::string> left = root.remaining();
  // All three conditions are needed: something required is missing, no command was recognized, and
  // words are left over. `foo` alone gives "unknown command: foo", while an empty command line
  // leaves no words and keeps the parser's message.
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && root.get_subcommands().empty() && !left.empty()) {
    if (!left.front().starts_with("-")) return "unknown command: " + left.front();
    // A leftover that starts with "-" is an option, not a command. The exception is built only for
    // its text and is not thrown.
    return OneLine(CLI::ExtrasError(left).what());
  }
  return OneLine(e.what());
}

}  // namespace

const char* Version() { return QEN_DUVO_VERSION; }

// Writes to std::cout, not to the `out` passed to Main. endl flushes, so a reader on a pipe gets
// the line while the command is still running.
void PrintResult(std::string_view line) { std::cout << line << std::endl; }

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Has to come before the parse, which would fail for want of a command. No prologue runs for it.
  if (args.size() == 1 && (args[0] == "-v" || args[0] == "--version")) {
    out << Version() << '\n';
    return 0;
  }
  Options options;
  std::vector<Command> commands;
  // Fifteen commands are declared, so none of them moves. Going past 16 without raising this would
  // reallocate the vector and leave the parser writing to freed `rest` fields.
  commands.reserve(16);
  CLI::App root("qenDuvoUtil manages the device's duvo agent", "qenDuvoUtil");
  // Exactly one command is accepted, which is why the loop below can stop at the first parsed one.
  root.require_subcommand(1);
  root.formatter(std::make_shared<HelpFormatter>());
  DeclareCommands(root, options, commands);

  try {
    // This overload of parse takes its words last to first: `sample --type network` is passed as
    // network, --type, sample.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    root.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // The parser also reports a help request by throwing, with the exit code for success.
    // root.exit then prints the help to `out`, and its error stream is discarded.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      std::ostringstream ignored;
      root.exit(e, out, ignored);
      return 0;
    }
    err << ParseFailure(root, e) << '\n';
    return 1;
  }
  for (Command& command : commands) {
    if (!command.app->parsed()) continue;
    // A failed prologue skips Execute, and its error is printed the same way as a command's.
    errorutil::Error failure = RunPrologue(command.prologue, command.app->get_name());
    if (!failure) failure = command.execute(command.rest);
    if (!failure) return 0;
    err << OneLine(failure.Text()) << '\n';
    return 1;
  }
  // Reached only if no command was parsed, which require_subcommand(1) already turns into a parse
  // error.
  return 0;
}

}  // namespace qenduvoutil
