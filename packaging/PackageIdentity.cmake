# The package's version and maintainer, set once for the control file and
# the changelog. The version is the program's own (src/core/Version.h), so
# that `vant --version` and the package never disagree. The maintainer is
# whoever builds the package: -DVANT_PACKAGE_MAINTAINER="Name <mail>".
file(STRINGS ${PROJECT_SOURCE_DIR}/src/core/Version.h version_line REGEX "kVantVersion = \"")
string(REGEX REPLACE ".*kVantVersion = \"([^\"]+)\".*" "\\1" VANT_PACKAGE_VERSION "${version_line}")
set(VANT_PACKAGE_MAINTAINER "VANT maintainers <maintainers@vant.example.org>"
    CACHE STRING "The package's Maintainer, and the changelog's signer")
