# `make package`: a Debian package of what `cmake --install` installs, under /usr. Its
# dependencies are computed from the program's binary (dpkg-shlibdeps), so they follow the link
# line instead of a list kept by hand.
if(VARNIX_FUZZ OR NOT TARGET varnix)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${VARNIX_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${VARNIX_PRODUCT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${VARNIX_MAKER}")
set(CPACK_PACKAGE_CONTACT "${VARNIX_MAKER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VARNIX_SUMMARY}")
list(JOIN VARNIX_DESCRIPTION_ITEMS "\n\n" _varnix_items)
set(CPACK_PACKAGE_DESCRIPTION "${VARNIX_DESCRIPTION}\n\n${_varnix_items}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
include(CPack)
