# Compile settings shared by every target of the project.
add_library(ivoreld_build INTERFACE)
target_compile_features(ivoreld_build INTERFACE cxx_std_20)
target_compile_options(ivoreld_build INTERFACE
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual
    $<$<BOOL:${IVORELD_WERROR}>:-Werror>)
target_compile_definitions(ivoreld_build INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_FOREACH
    QT_USE_QSTRINGBUILDER
    QT_NO_KEYWORDS
    QT_DISABLE_DEPRECATED_BEFORE=0x060000)

# Some hundred and forty test and benchmark programs each link the two big static libraries with
# their debug information; lld, or else gold, links them several times faster than the default
# linker. A distribution's package build keeps its standard linker (IVORELD_LINKER=default).
set(IVORELD_LINKER "auto" CACHE STRING "The linker: auto (lld when it works, else gold), lld, gold or default")
set_property(CACHE IVORELD_LINKER PROPERTY STRINGS auto lld gold default)
if(IVORELD_LINKER STREQUAL "auto")
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=lld IVORELD_LINKER_LLD_WORKS)
    if(IVORELD_LINKER_LLD_WORKS)
        set(ivoreld_linker lld)
    else()
        check_linker_flag(CXX -fuse-ld=gold IVORELD_LINKER_GOLD_WORKS)
        if(IVORELD_LINKER_GOLD_WORKS)
            set(ivoreld_linker gold)
        endif()
    endif()
elseif(NOT IVORELD_LINKER STREQUAL "default")
    set(ivoreld_linker ${IVORELD_LINKER})
endif()
if(ivoreld_linker)
    target_link_options(ivoreld_build INTERFACE -fuse-ld=${ivoreld_linker})
    message(STATUS "Linker: ${ivoreld_linker}")
endif()
