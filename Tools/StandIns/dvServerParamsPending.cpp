// Built while the records library is not part of the build: no parameter file can be read.
#include "dvServerParams.h"

bool dvReadServerParamsRecord(const std::string&, TdvServerParams&, std::string& aWhy) {
    aWhy = "this build has no records library";
    return false;
}
