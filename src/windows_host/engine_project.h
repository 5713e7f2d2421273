#pragma once

#include "engine_api.h"

#include <memory>
#include <string>
#include <vector>

struct ViewControllerDeleter {
  void operator()(OstrelViewController *controller) const { ostrel_view_controller_destroy(controller); }
};
using ViewController = std::unique_ptr<OstrelViewController, ViewControllerDeleter>;

// What the engine runs: the engine's files in one folder, and the arguments
// for the app's entry point.
class EngineProject {
public:
  // The folder holds the asset folder, "icudtl.dat" and the app library "app.so".
  explicit EngineProject(const std::wstring &data_folder);

  void set_entrypoint_arguments(std::vector<std::string> arguments);

  // A view controller of the given size in physical pixels, running this project.
  ViewController create_view_controller(int width, int height) const;

private:
  std::wstring assets_path_;
  std::wstring icu_data_path_;
  std::wstring app_library_path_;
  std::vector<std::string> entrypoint_arguments_;
};
