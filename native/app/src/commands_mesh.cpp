// LAN hub commands. Starting the hub binds a port and may make the pairing secret, so the two
// that start it run as tasks.
#include "app/src/command_support.h"
#include "mesh/commands.h"

namespace tamrix::app::commands {

namespace {

// SuccessResult leaves out an error it does not have.
nlohmann::json success_result(nlohmann::json result) {
  if (const auto error = result.find("error"); error != result.end() && error->is_null()) result.erase(error);
  return result;
}

}  // namespace

void mesh_start_server(const Call& call) {
  // Starting the hub is not what a malformed call should do.
  if (auto object = call.args.require_object("port"); !object) return call.reject_argument(object.error());
  auto port = call.args.optional_u16("port");
  if (!port) return call.reject_argument(port.error());
  auto result = mesh::mesh_start_server(*call.state->mesh_state, *call.state->store, *port);
  // A hub that cannot start is worth a line in the log: the page may only show a toast.
  if (result.value("success", false) == false && result.contains("error") && result["error"].is_string()) {
    call.state->logger->log("WARN", "[Mesh] LAN hub could not start: " + result["error"].get<std::string>());
  }
  call.respond.resolve(success_result(std::move(result)));
}

void mesh_stop_server(const Call& call) {
  call.respond.resolve(success_result(mesh::mesh_stop_server(*call.state->mesh_state)));
}

void mesh_get_pairing_token(const Call& call) {
  Reply::from(mesh::mesh_get_pairing_token(*call.state->store)).send(call.respond);
}

void mesh_rotate_pairing_token(const Call& call) {
  Reply::from(mesh::mesh_rotate_pairing_token(*call.state->mesh_state, *call.state->store)).send(call.respond);
}

}  // namespace tamrix::app::commands
