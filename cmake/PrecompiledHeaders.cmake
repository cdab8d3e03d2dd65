# Precompiled framework headers. Nearly every file of ours includes a handful of Qt headers whose
# parsing costs more than the file's own code; each library parses them once into a precompiled
# header instead. Only framework and standard headers go in: a header of ours changes often, and
# would rebuild everything when it did.
#
# A precompiled header is only used by a compile with the same options and macro definitions as
# the one that made it (GCC says why not with -Winvalid-pch, which CMake adds, and CI's -Werror
# turns that into a failure). So targets with the flags of a library reuse its header
# (ivoreld_reuse_precompiled_headers) rather than making their own.
#
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them, to check that every file includes
# what it uses.

set(ivoreld_pch_standard <algorithm> <cmath> <functional> <memory> <optional> <utility> <vector>)
set(ivoreld_pch_core_framework
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QMap>
    <QObject> <QPointer> <QSet> <QSettings> <QStandardPaths> <QString> <QStringList> <QTimer> <QUrl>
    <QVariant> <QJsonArray> <QJsonDocument> <QJsonObject> <QRegularExpression> <QLoggingCategory>)
set(ivoreld_pch_gui_framework
    <QColor> <QGuiApplication> <QImage> <QKeySequence> <QPainter> <QPixmap> <QRect> <QRectF> <QScreen>
    <QUndoStack> <QDBusConnection> <QDBusMessage> <QDBusPendingCallWatcher> <QNetworkAccessManager>
    <QNetworkReply> <QNetworkRequest>)
set(ivoreld_pch_widgets_framework
    <QApplication> <QDialog> <QLabel> <QLayout> <QMessageBox> <QPushButton> <QVBoxLayout> <QWidget>)
set(ivoreld_pch_test_framework <QSignalSpy> <QTest> <QProcess> <QTemporaryDir>)

# ivoreld_precompile_headers(<target> <layer>): the framework headers a target of that layer
# (start, core, ui or test) may include, precompiled for it.
function(ivoreld_precompile_headers target layer)
    set(headers ${ivoreld_pch_standard} ${ivoreld_pch_core_framework})
    if(layer STREQUAL "start")
        list(APPEND headers <QLocalServer> <QLocalSocket>)
    endif()
    if(layer MATCHES "^(core|ui|test)$")
        list(APPEND headers ${ivoreld_pch_gui_framework})
    endif()
    if(layer MATCHES "^(ui|test)$")
        list(APPEND headers ${ivoreld_pch_widgets_framework})
    endif()
    if(layer STREQUAL "test")
        list(APPEND headers ${ivoreld_pch_test_framework})
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# ivoreld_reuse_precompiled_headers(<target> <from>): <target> compiles with <from>'s flags and
# uses its precompiled header. Such targets (the programs, the tests, small libraries) have no
# headers of their own to moc, or the files include their moc output, so the target's collected moc
# file stays empty: loading the precompiled header for it would cost more than compiling it.
function(ivoreld_reuse_precompiled_headers target from)
    if(NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
        set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${from})
        get_target_property(binary_dir ${target} BINARY_DIR)
        set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
            TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()
