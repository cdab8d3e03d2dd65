<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>ivoreld::Application</name>
    <message numerus="yes">
        <source>%n upload(s) in progress</source>
        <translation>
            <numerusform>%n upload in progress</numerusform>
            <numerusform>%n uploads in progress</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n upload(s) waiting to retry</source>
        <translation>
            <numerusform>%n upload waiting to retry</numerusform>
            <numerusform>%n uploads waiting to retry</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ivoreld::CaptureController</name>
    <message numerus="yes">
        <source>Capturing in %n second(s)</source>
        <translation>
            <numerusform>Capturing in %n second</numerusform>
            <numerusform>Capturing in %n seconds</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ivoreld::DeliveryController</name>
    <message numerus="yes">
        <source>Copied %n line(s) of text</source>
        <translation>
            <numerusform>Copied %n line of text</numerusform>
            <numerusform>Copied %n lines of text</numerusform>
        </translation>
    </message>
</context>
</TS>
