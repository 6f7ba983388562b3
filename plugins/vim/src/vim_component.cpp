#include "cv/vim/vim_component.h"

namespace cv::vim {

// Out of line, so the class tables live in one place.
VimComponentError::~VimComponentError() = default;
IVimComponent::~IVimComponent() = default;

} // namespace cv::vim
