// tolva._tolva: the native half of the `tolva` package. Paths come in as bytes
// (os.fsencode), reports go out as the JSON text the command prints with the
// "ok" of its first line; the Python layer (tolva/__init__.py) makes objects
// of them.
#include <sched.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "cancellable_call.hpp"
#include "checkpoint_adapter.hpp"
#include "directory_status.hpp"
#include "inspection.hpp"
#include "tensor_view.hpp"

namespace py = pybind11;
using namespace tolva::python;

namespace {

// Counts the CPUs the affinity mask lets this process use; if that call fails or counts none,
// hardware_concurrency is used, which can be 0, so at least 1 is returned.
unsigned available_cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return std::max(1u, std::thread::hardware_concurrency());
}

py::object json_or_none(const std::optional<std::string>& json) {
  if (!json) return py::none();
  return py::str(*json);
}

// What os.stat raises for a path that is not there, or NotADirectoryError;
// `name` is the path as the caller gave it.
[[noreturn]] void raise_not_a_directory(int status, const py::object& name) {
  // A three-item argument tuple makes Python fill the error's errno, strerror and filename
  // attributes, as the errors os.stat raises have them.
  if (status == kNotADirectory) {
    const py::tuple arguments = py::make_tuple(ENOTDIR, "Not a directory: a model directory is expected", name);
    PyErr_SetObject(PyExc_NotADirectoryError, arguments.ptr());
  } else {
    // PyErr_SetFromErrnoWithFilenameObject reads errno, so the saved stat result is put back
    // first; Python then picks the subclass, e.g. ENOENT gives FileNotFoundError.
    errno = status;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
  }
  throw py::error_already_set();
}

py::object checked_or_none(std::optional<CheckedDirectory>& checked) {
  if (!checked) return py::none();
  return py::make_tuple(checked->ok, py::str(checked->json));
}

// status is kept outside the GIL-released scopes so that raise_not_a_directory runs only once the
// GIL is held again, which setting a Python error requires.
py::object check(const std::string& directory, const py::object& name, bool values, bool strict,
                 const py::object& progress) {
  ScanControl control;
  std::optional<CheckedDirectory> checked;
  int status = 0;
  if (!values) {
    // Headers only: a few milliseconds at most, so no thread of its own.
    const py::gil_scoped_release release;
    status = directory_status(directory);
    if (status == 0) checked = check_directory(directory, false, strict, control);
  } else {
    {
      // With values, the stat runs without the GIL first, and the threaded scan starts only for a
      // directory.
      const py::gil_scoped_release release;
      status = directory_status(directory);
    }
    if (status == 0) {
      // A cancelled scan leaves checked empty, returned as None; errors the check throws, or a
      // Python signal handler raises, come out of call_cancellable.
      call_cancellable([&] { checked = check_directory(directory, true, strict, control); }, control, progress);
    }
  }
  if (status != 0) raise_not_a_directory(status, name);
  return checked_or_none(checked);
}

// Calls `work(i)` for every i below `count` on `jobs` threads, the calling
// one among them, each taking the next index, until `cancel` is set.
template <class Work>
void for_each_index(std::size_t count, unsigned jobs, const std::atomic<bool>& cancel, const Work& work) {
  // next gives each index to exactly one thread; its post-increment may pass count, which only
  // ends that thread's loop.
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (std::size_t i = next++; i < count && !cancel.load(); i = next++) work(i);
  };
  std::vector<std::jthread> threads;
  // Never more threads than indices; with count 0 none is started and the caller's loop ends at
  // once.
  const std::size_t started = std::min<std::size_t>(jobs, count);
  for (std::size_t t = 1; t < started; ++t) threads.emplace_back(worker);
  // The jthreads join when the vector is destroyed, so the function returns only after every index
  // was taken or cancel was seen.
  worker();
}

py::list check_many(const std::vector<std::string>& directories, const py::list& names, unsigned jobs, bool values,
                    bool strict) {
  // A jobs value of 0 means one thread per available core.
  if (jobs == 0) jobs = available_cores();
  ScanControl control;
  // Every path is looked at before any is checked, on the same threads.
  std::vector<int> statuses(directories.size());
  std::vector<std::optional<CheckedDirectory>> reports(directories.size());
  call_cancellable(
      [&] {
        for_each_index(directories.size(), jobs, control.cancel,
                       [&](std::size_t i) { statuses[i] = directory_status(directories[i]); });
        // One failing path skips every check, leaving all reports empty.
        if (std::ranges::any_of(statuses, [](int status) { return status != 0; })) return;
        for_each_index(directories.size(), jobs, control.cancel, [&](std::size_t i) {
          reports[i] = check_directory(directories[i], values, strict, control);
        });
      },
      control, py::none());
  // Runs with the GIL held after the worker has stopped; the first failing path in argument order
  // is the one raised.
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    if (statuses[i] != 0) raise_not_a_directory(statuses[i], names[i]);
  }
  py::list out(reports.size());
  for (std::size_t i = 0; i < reports.size(); ++i) out[i] = checked_or_none(reports[i]);
  return out;
}

// Without stats the listing runs here with the GIL released; with stats it runs on a worker thread
// so Ctrl-C and progress reach Python.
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
  // Model errors and fatal reports come back in the tuple rather than as Python exceptions; the
  // py::object wrapper lets the first slot be an int or None.
  return py::make_tuple(outcome.parameters ? py::int_(*outcome.parameters) : py::object(py::none()),
                        outcome.message, outcome.status);
}

TensorView read_tensor(const std::string& path, const std::string& name) {
  // The GIL is released only inside the lambda, so the Python exceptions below are thrown with it
  // held.
  std::expected<TensorView, TensorViewError> view = [&] {
    const py::gil_scoped_release release;
    return view_tensor(path, name);
  }();
  if (!view) {
    // A name absent from readable files becomes KeyError; a listing error becomes ValueError.
    if (view.error().missing) throw py::key_error(view.error().message);
    throw py::value_error(view.error().message);
  }
  // The view shares ownership of the listing, and so of the mapping its data points into.
  return std::move(*view);
}

py::buffer_info tensor_buffer(const TensorView& view) {
  // Strides are C-contiguous, built from the last dimension inward as item size times the later
  // extents: shape (2, 3) with 4-byte items gives strides (12, 4).
  std::vector<py::ssize_t> shape(view.buffer_shape.begin(), view.buffer_shape.end());
  std::vector<py::ssize_t> strides(shape.size());
  py::ssize_t stride = static_cast<py::ssize_t>(view.item_size);
  for (std::size_t d = shape.size(); d-- > 0;) {
    strides[d] = stride;
    stride *= shape[d];
  }
  const auto dimensions = static_cast<py::ssize_t>(shape.size());
  // readonly is set so Python cannot write through the buffer into the read-only mapping.
  return py::buffer_info(const_cast<std::uint8_t*>(view.data), static_cast<py::ssize_t>(view.item_size), view.format,
                         dimensions, std::move(shape), std::move(strides), /*readonly=*/true);
}

}  // namespace

PYBIND11_MODULE(_tolva, m) {
  m.doc() = "Native part of tolva: the checks of the tolva command, called in-process.";

  m.def("check", &check, py::arg("directory"), py::arg("name"), py::arg("values"), py::arg("strict"),
        py::arg("progress"),
        "(ok, the JSON text of `tolva check --json`) for one directory (None if cancelled); OSError, named "
        "`name`, when it is not a directory.");
  m.def("check_many", &check_many, py::arg("directories"), py::arg("names"), py::arg("jobs"), py::arg("values"),
        py::arg("strict"),
        "(ok, the JSON text of `tolva check --json`) of each directory, in argument order, checked on `jobs` "
        "threads; OSError for the first path that is not a directory, before any is checked.");
  m.def("list_tensors", &list_tensors, py::arg("path"), py::arg("stats"), py::arg("progress"),
        "The JSON text of `tolva list --json [--stats]` (None if cancelled).");
  m.def("inspect", &inspect, py::arg("directory"),
        "(parameters or None, message, status) of the strict inspector's run.");
  m.def("read_tensor", &read_tensor, py::arg("path"), py::arg("name"),
        "A read-only buffer over one tensor's data in its mapping.");

  // A memoryview over a TensorBuffer holds the Python object, and through it the listing's
  // mappings; shape reports the tensor's shape, which for packed types differs from the flat
  // buffer shape.
  py::class_<TensorView>(m, "TensorBuffer", py::buffer_protocol(),
                         "One tensor's bytes in place in a read-only mapping that it keeps alive.")
      .def_buffer(&tensor_buffer)
      .def_property_readonly("dtype", [](const TensorView& view) { return view.dtype; })
      .def_property_readonly("shape", [](const TensorView& view) { return py::tuple(py::cast(view.shape)); })
      .def_property_readonly("nbytes", [](const TensorView& view) { return view.bytes; });
}
