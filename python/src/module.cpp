// tolva._tolva: the native half of the `tolva` package. Paths come in as bytes
// (os.fsencode), reports go out as the JSON text the command prints; the
// Python layer (tolva/__init__.py) makes objects of them.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "cancellable_call.hpp"
#include "checkpoint_adapter.hpp"
#include "inspection.hpp"
#include "tensor_view.hpp"

namespace py = pybind11;
using namespace tolva::python;

namespace {

unsigned available_cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return std::max(1u, std::thread::hardware_concurrency());
}

py::object json_or_none(const std::optional<std::string>& json) {
  if (!json) return py::none();
  return py::str(*json);
}

py::object check(const std::string& directory, bool values, bool strict, const py::object& progress) {
  ScanControl control;
  std::optional<std::string> json;
  if (!values) {
    // Headers only: a few milliseconds at most, so no thread of its own.
    const py::gil_scoped_release release;
    json = check_report_json(directory, false, strict, control);
  } else {
    call_cancellable([&] { json = check_report_json(directory, true, strict, control); }, control, progress);
  }
  return json_or_none(json);
}

std::vector<std::string> check_many(const std::vector<std::string>& directories, unsigned jobs, bool values,
                                    bool strict) {
  if (jobs == 0) jobs = available_cores();
  ScanControl control;
  std::vector<std::optional<std::string>> reports(directories.size());
  const auto work = [&] {
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
      for (std::size_t i = next++; i < directories.size() && !control.cancel.load(); i = next++) {
        reports[i] = check_report_json(directories[i], values, strict, control);
      }
    };
    std::vector<std::jthread> threads;
    const std::size_t count = std::min<std::size_t>(jobs, directories.size());
    for (std::size_t t = 1; t < count; ++t) threads.emplace_back(worker);
    worker();
  };
  call_cancellable(work, control, py::none());
  std::vector<std::string> out;
  out.reserve(reports.size());
  for (auto& report : reports) out.push_back(report ? std::move(*report) : std::string());
  return out;
}

py::object list_tensors(const std::string& path, bool stats, const py::object& progress) {
  ScanControl control;
  std::optional<std::string> json;
  if (!stats) {
    const py::gil_scoped_release release;
    json = tensor_listing_json(path, false, control);
  } else {
    call_cancellable([&] { json = tensor_listing_json(path, true, control); }, control, progress);
  }
  return json_or_none(json);
}

py::tuple inspect(const std::string& directory) {
  InspectOutcome outcome;
  {
    const py::gil_scoped_release release;
    outcome = inspect_checkpoint(directory);
  }
  return py::make_tuple(outcome.parameters ? py::int_(*outcome.parameters) : py::object(py::none()),
                        outcome.message, outcome.status);
}

TensorView read_tensor(const std::string& path, const std::string& name) {
  std::expected<TensorView, TensorViewError> view = [&] {
    const py::gil_scoped_release release;
    return view_tensor(path, name);
  }();
  if (!view) {
    if (view.error().missing) throw py::key_error(view.error().message);
    throw py::value_error(view.error().message);
  }
  return std::move(*view);
}

py::buffer_info tensor_buffer(const TensorView& view) {
  std::vector<py::ssize_t> shape(view.buffer_shape.begin(), view.buffer_shape.end());
  std::vector<py::ssize_t> strides(shape.size());
  py::ssize_t stride = static_cast<py::ssize_t>(view.item_size);
  for (std::size_t d = shape.size(); d-- > 0;) {
    strides[d] = stride;
    stride *= shape[d];
  }
  const auto dimensions = static_cast<py::ssize_t>(shape.size());
  return py::buffer_info(const_cast<std::uint8_t*>(view.data), static_cast<py::ssize_t>(view.item_size), view.format,
                         dimensions, std::move(shape), std::move(strides), /*readonly=*/true);
}

}  // namespace

PYBIND11_MODULE(_tolva, m) {
  m.doc() = "Native part of tolva: the checks of the tolva command, called in-process.";

  m.def("check", &check, py::arg("directory"), py::arg("values"), py::arg("strict"), py::arg("progress"),
        "The JSON text of `tolva check --json` for one directory (None if cancelled).");
  m.def("check_many", &check_many, py::arg("directories"), py::arg("jobs"), py::arg("values"), py::arg("strict"),
        "The JSON texts of `tolva check --json`, in argument order, checked on `jobs` threads.");
  m.def("list_tensors", &list_tensors, py::arg("path"), py::arg("stats"), py::arg("progress"),
        "The JSON text of `tolva list --json [--stats]` (None if cancelled).");
  m.def("inspect", &inspect, py::arg("directory"),
        "(parameters or None, message, status) of the strict inspector's run.");
  m.def("read_tensor", &read_tensor, py::arg("path"), py::arg("name"),
        "A read-only buffer over one tensor's data in its mapping.");

  py::class_<TensorView>(m, "TensorBuffer", py::buffer_protocol(),
                         "One tensor's bytes in place in a read-only mapping that it keeps alive.")
      .def_buffer(&tensor_buffer)
      .def_property_readonly("dtype", [](const TensorView& view) { return view.dtype; })
      .def_property_readonly("shape", [](const TensorView& view) { return py::tuple(py::cast(view.shape)); })
      .def_property_readonly("nbytes", [](const TensorView& view) { return view.bytes; });
}
