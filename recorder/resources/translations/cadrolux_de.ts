<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Logger</name>
    <message>
        <source>Warning: Can&apos;t redirect stderr to the log!</source>
        <translation>Warnung: Die Standardfehlerausgabe kann nicht ins Protokoll umgeleitet werden!</translation>
    </message>
    <message>
        <source>Vistrel started</source>
        <translation>Vistrel gestartet</translation>
    </message>
    <message>
        <source>Error: No display available! Set DISPLAY, or start the recorder with scripts/run.sh, which provides a virtual display.</source>
        <translation>Fehler: Keine Anzeige verfügbar! Setzen Sie DISPLAY oder starten Sie den Recorder mit scripts/run.sh, das eine virtuelle Anzeige bereitstellt.</translation>
    </message>
    <message>
        <source>Vistrel stopped</source>
        <translation>Vistrel beendet</translation>
    </message>
    <message>
        <source>Error: Start-up failed (%1)!</source>
        <translation>Fehler: Der Start ist fehlgeschlagen (%1)!</translation>
    </message>
    <message>
        <source>Error: Command-line option &apos;%1&apos; requires a value!</source>
        <translation>Fehler: Die Befehlszeilenoption &apos;%1&apos; benötigt einen Wert!</translation>
    </message>
    <message>
        <source>Error: Command-line option &apos;%1&apos; does not take a value!</source>
        <translation>Fehler: Die Befehlszeilenoption &apos;%1&apos; nimmt keinen Wert an!</translation>
    </message>
    <message>
        <source>Error: Unknown command-line argument &apos;%1&apos;!</source>
        <translation>Fehler: Unbekanntes Befehlszeilenargument &apos;%1&apos;!</translation>
    </message>
    <message>
        <source>Error: Unknown command-line option &apos;%1&apos;!</source>
        <translation>Fehler: Unbekannte Befehlszeilenoption &apos;%1&apos;!</translation>
    </message>
    <message>
        <source>Error: Can&apos;t create configuration directory!</source>
        <translation>Fehler: Der Konfigurationsordner kann nicht angelegt werden!</translation>
    </message>
    <message>
        <source>CPU features</source>
        <translation>CPU-Merkmale</translation>
    </message>
</context>
</TS>
