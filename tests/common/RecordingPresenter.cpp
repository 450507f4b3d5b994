/*
 * Installs itself as message presenter, keeping the replaced one so nested recorders unwind.
 */
#include "common/RecordingPresenter.h"

namespace testing_support {

RecordingPresenter::RecordingPresenter() : previous_(InstallMessagePresenter(this)) {}

RecordingPresenter::~RecordingPresenter() {
    InstallMessagePresenter(previous_);
}

} // namespace testing_support
