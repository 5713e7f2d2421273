/*
 * Keeps the engine's paths and the app's arguments as owned strings and lends them to the engine
 * as raw pointers while it creates a view controller.
 */
#include "engine_project.h"

// The folder is joined as given: "data" yields "data\icudtl.dat", a relative path.
EngineProject::EngineProject(const std::wstring &data_folder)
    : assets_path_(data_folder + L"\\ostrel_assets"), icu_data_path_(data_folder + L"\\icudtl.dat"),
      app_library_path_(data_folder + L"\\app.so") {}

void EngineProject::set_entrypoint_arguments(std::vector<std::string> arguments) {
  entrypoint_arguments_ = std::move(arguments);
}

ViewController EngineProject::create_view_controller(int width, int height) const {
  // The engine reads the project during the call; the pointers need live only that long.
  std::vector<const char *> argv;
  argv.reserve(entrypoint_arguments_.size());
  for (const std::string &argument : entrypoint_arguments_) {
    argv.push_back(argument.c_str());
  }
  const OstrelEngineProject project{assets_path_.c_str(), icu_data_path_.c_str(), app_library_path_.c_str(),
                                    static_cast<int>(argv.size()), argv.data()};
  // The returned pointer is owned from here on and may be null, so callers must test it.
  return ViewController(ostrel_view_controller_create(width, height, &project));
}
