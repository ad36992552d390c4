/*
 * Fills in the root command: its texts, the persistent flags with their defaults, and the function
 * to run. Nothing is read or started here; the flags only declare names and defaults, and
 * rootCmdRunE later fetches the values from the framework's settings under the same names.
 * Renaming a flag therefore means changing the lookup there too, and the order of the declarations
 * is checked by a test.
 */
#include "cmd/kelp-ctrl/root_cmd.h"

#include <chrono>

namespace kelp::cmd {

void SetupRootCommand(cli::Command& root, Program program) {
  using namespace std::chrono_literals;
  root.use = "kelp-ctrl";
  root.shortHelp = "kubernetes controller for updatablepod CRD";
  root.longHelp =
      "kelp-ctrl is a kubernetes controller for the updatablepod CRD, which is a clone of the pod "
      "definition but allows change to any field. It applies the result always to an effective "
      "pod resource, deleting the previous pod if the field is immutable there.";
  root.example = "kelp-ctrl --leaderelection-enabled --webhooks-enabled";

  cli::FlagSet& flags = root.PersistentFlags();
  // rootCmdRunE writes this value to KUBECONFIG before it loads the cluster configuration.
  flags.String("kubeconfig", "k", "", "Path to a kubeconfig. Only required if outside of the mgmt-cluster");
  flags.Duration("requeue", "", 5min, "Period to requeue the resource again after reconciliation");
  flags.Bool("leaderelection-enabled", "", false,
             "Enable leader election for controller manager. Enabling this will ensure there is "
             "only one active controller manager.");
  flags.Bool("webhooks-enabled", "", true,
             "Enabling web hooks allows this controller to run validation, defaulting and "
             "version conversion.");
  // Looked at only when webhooks-enabled is on; otherwise no webhook is set up at all.
  flags.Bool("validation-enabled", "", true, "Enabling validation will validate incoming changes through the webhook.");
  // An empty host, as in the default, stands for all interfaces. The port has to be a number:
  // "localhost:https" splits well but is then refused by Atoi. The address is parsed even when
  // webhooks are turned off.
  flags.String("webhooks-address", "", ":9443", "Bind address of the webhook endpoint.");
  flags.String("metrics-address", "", ":8080", "Bind address of the metric endpoint.");
  flags.String("health-address", "", ":8081", "Bind address of the health endpoint.");
  flags.String("webhooks-cert-dir", "", "",
               "Directory that contains the server key and certificate and must be named tls.key "
               "and tls.crt respectively.");
  flags.StringList("rebuild-annotations", "", {},
                   "Force rebuilding of the pod if one of those annotations have changed.");
  flags.StringList("rebuild-labels", "", {}, "Force rebuilding of the pod if one of those labels have changed.");
  flags.StringList("rebuild-sequentialdeletion-labels", "", {},
                   "Only one pod across all pods within the same namespace and exactly those "
                   "label values can be deleted for rebuild at a time. An empty list disables "
                   "this feature.");
  flags.Duration("rebuild-sequentialdeletion-requeue", "", 5s,
                 "Period to requeue the resource again after reconciliation if affected to wait "
                 "on a member pod");

  // The closure owns program, so the scheme and log entry live as long as root.run does, beyond
  // the return of this function. As the lambda is not mutable, its copy is const and each run sees
  // the same Program.
  root.run = [program = std::move(program)](cli::Command& cmd, const std::vector<std::string>& args) {
    return rootCmdRunE(program, cmd, args);
  };
}

}  // namespace kelp::cmd
