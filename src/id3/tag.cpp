#include "id3/tag.h"

namespace id3 {

void ClearTag(ID3Tag& tag) {
    tag = ID3Tag{};
}

}  // namespace id3
