#include "butler.h"

namespace zt {

ButlerHome::ButlerHome(const Members& members, const std::string& base_dir)
    : base_(base_dir.empty() ? dir_.path() : base_dir) {
    program_ = install_program(dir_.path(), "butler");
    // The setting takes the rest of the line as a list: a path with blanks
    // would be stored with braces, so temporary paths have none.
    write_file(dir_ / "znt.rc", "Vek_BaseDirectory " + base_ + "\n");
    make_package(base_ + "/zntbase.tpl", members);
}

RunResult ButlerHome::run(const std::string& script, const std::vector<std::string>& args,
                          const RunOptions& opts) {
    std::string file = dir_ / ("script-" + std::to_string(++scripts_) + ".tcl");
    write_file(file, script);
    std::vector<std::string> argv = {program_, file};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions o = opts;
    if (o.cwd.empty()) o.cwd = base_;
    return zt::run(argv, o);
}

RunResult run_butler(const std::string& script, const std::vector<std::string>& args,
                     const RunOptions& opts) {
    ButlerHome home;
    return home.run(script, args, opts);
}

}  // namespace zt
