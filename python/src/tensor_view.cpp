#include "tensor_view.hpp"

#include <algorithm>

namespace tolva::python {
namespace {

struct BufferLayout {
  const char* format;  // empty: bytes of a packed type, listed flat
  std::uint64_t item_size;
};

// Native formats (safetensors data is little-endian, as is every host this
// builds for). BF16 and the 8-bit floats have no format of their own: their
// bits are shown as unsigned integers of their size.
BufferLayout layout_of(ElementType type) {
  switch (type) {
    case ElementType::BOOL: return {"?", 1};
    case ElementType::U8: return {"B", 1};
    case ElementType::I8: return {"b", 1};
    case ElementType::F8_E5M2:
    case ElementType::F8_E4M3:
    case ElementType::F8_E8M0:
    case ElementType::F8_E4M3FNUZ:
    case ElementType::F8_E5M2FNUZ: return {"B", 1};
    case ElementType::I16: return {"h", 2};
    case ElementType::U16: return {"H", 2};
    case ElementType::F16: return {"e", 2};
    case ElementType::BF16: return {"H", 2};
    case ElementType::I32: return {"i", 4};
    case ElementType::U32: return {"I", 4};
    case ElementType::F32: return {"f", 4};
    case ElementType::C64: return {"Zf", 8};
    case ElementType::F64: return {"d", 8};
    case ElementType::I64: return {"q", 8};
    case ElementType::U64: return {"Q", 8};
    case ElementType::F4:
    case ElementType::F6_E2M3:
    case ElementType::F6_E3M2: break;
  }
  return {"", 1};
}

}  // namespace

std::expected<TensorView, TensorViewError> view_tensor(const std::string& path, const std::string& name) {
  auto listing = std::make_shared<cli::TensorListing>(cli::list_tensors(path));
  // Replaced entries are not listed, so the name is there at most once.
  const auto found = std::find_if(listing->tensors.begin(), listing->tensors.end(),
                                  [&](const cli::ListedTensor& tensor) { return tensor.name == name; });
  if (found == listing->tensors.end()) {
    if (!listing->errors.empty()) return std::unexpected(TensorViewError{false, listing->errors.front()});
    return std::unexpected(TensorViewError{true, "no tensor named " + name + " in " + path});
  }
  TensorView view;
  view.data = listing->files[found->file].mapping.bytes().data() + found->offset;
  view.bytes = found->bytes;
  view.dtype = std::string(element_type_name(found->dtype));
  view.shape.assign(found->shape.begin(), found->shape.end());
  const BufferLayout layout = layout_of(found->dtype);
  if (*layout.format != '\0') {
    view.format = layout.format;
    view.item_size = layout.item_size;
    view.buffer_shape.assign(found->shape.begin(), found->shape.end());
  } else {
    view.format = "B";
    view.buffer_shape = {found->bytes};
  }
  view.listing = std::move(listing);
  return view;
}

}  // namespace tolva::python
