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
