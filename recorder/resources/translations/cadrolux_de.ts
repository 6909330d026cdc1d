<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>AudioConverter</name>
    <message>
        <source>Error: Unsupported audio format!</source>
        <translation>Fehler: Das Audioformat wird nicht unterstützt!</translation>
    </message>
</context>
<context>
    <name>AudioEncoder</name>
    <message>
        <source>Error: Channel count is zero.</source>
        <translation>Fehler: Die Kanalanzahl ist null.</translation>
    </message>
    <message>
        <source>Error: Sample rate is zero.</source>
        <translation>Fehler: Die Abtastrate ist null.</translation>
    </message>
    <message>
        <source>Using sample format %1.</source>
        <translation>Sample-Format %1 wird verwendet.</translation>
    </message>
    <message>
        <source>Error: Encoder requires an unsupported sample format!</source>
        <translation>Fehler: Der Encoder verlangt ein nicht unterstütztes Sample-Format!</translation>
    </message>
    <message>
        <source>Error: Sending of audio frame failed!</source>
        <translation>Fehler: Das Senden eines Audio-Frames ist fehlgeschlagen!</translation>
    </message>
    <message>
        <source>Error: Receiving of audio packet failed!</source>
        <translation>Fehler: Das Empfangen eines Audiopakets ist fehlgeschlagen!</translation>
    </message>
</context>
<context>
    <name>BaseEncoder</name>
    <message>
        <source>Error: Can&apos;t open codec!</source>
        <translation>Fehler: Der Codec kann nicht geöffnet werden!</translation>
    </message>
    <message>
        <source>Warning: Codec option &apos;%1&apos; was not recognised!</source>
        <translation>Warnung: Die Codec-Option &apos;%1&apos; wurde nicht erkannt!</translation>
    </message>
    <message>
        <source>Stopping encoder thread ...</source>
        <translation>Encoder-Thread wird beendet …</translation>
    </message>
    <message>
        <source>Encoder thread started.</source>
        <translation>Encoder-Thread gestartet.</translation>
    </message>
    <message>
        <source>Flushing encoder ...</source>
        <translation>Encoder wird geleert …</translation>
    </message>
    <message>
        <source>Encoder thread stopped.</source>
        <translation>Encoder-Thread beendet.</translation>
    </message>
    <message>
        <source>Exception &apos;%1&apos; in encoder thread.</source>
        <translation>Ausnahme &apos;%1&apos; im Encoder-Thread.</translation>
    </message>
    <message>
        <source>Unknown exception in encoder thread.</source>
        <translation>Unbekannte Ausnahme im Encoder-Thread.</translation>
    </message>
    <message>
        <source>Error: Option &apos;%1&apos; could not be parsed!</source>
        <translation>Fehler: Die Option &apos;%1&apos; konnte nicht ausgewertet werden!</translation>
    </message>
</context>
<context>
    <name>Benchmark</name>
    <message>
        <source>Error: Can&apos;t get swscale context!</source>
        <comment>Don&apos;t translate &apos;swscale&apos;</comment>
        <translation>Fehler: Der swscale-Kontext kann nicht abgerufen werden!</translation>
    </message>
    <message>
        <source>%1 %2 to %3 %4  |  SWScale %5 us  |  Fallback %6 us (%7%)  |  SSSE3 %8 us (%9%)</source>
        <translation>%1 %2 nach %3 %4  |  SWScale %5 us  |  Fallback %6 us (%7%)  |  SSSE3 %8 us (%9%)</translation>
    </message>
    <message>
        <source>BGRA %1 to BGRA %2  |  SWScale %3 us  |  Fallback %4 us (%5%)  |  SSSE3 %6 us (%7%)</source>
        <translation>BGRA %1 nach BGRA %2  |  SWScale %3 us  |  Fallback %4 us (%5%)  |  SSSE3 %6 us (%7%)</translation>
    </message>
    <message>
        <source>Starting scaler benchmark ...</source>
        <translation>Skalierer-Benchmark wird gestartet …</translation>
    </message>
    <message>
        <source>Starting converter benchmark ...</source>
        <translation>Konverter-Benchmark wird gestartet …</translation>
    </message>
</context>
<context>
    <name>CPUFeatures</name>
    <message>
        <source>CPU features</source>
        <translation>CPU-Merkmale</translation>
    </message>
</context>
<context>
    <name>CommandLineOptions</name>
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
        <source>Warning: Can&apos;t create folder &apos;%1&apos;, nothing can be stored there!</source>
        <translation>Warnung: Der Ordner &apos;%1&apos; kann nicht angelegt werden, dort kann nichts gespeichert werden!</translation>
    </message>
    <message>
        <source>Warning: Can&apos;t copy the settings from &apos;%1&apos; to &apos;%2&apos;, the old file is used!</source>
        <translation>Warnung: Die Einstellungen können nicht von &apos;%1&apos; nach &apos;%2&apos; kopiert werden, die alte Datei wird verwendet!</translation>
    </message>
    <message>
        <source>Settings copied from &apos;%1&apos; to &apos;%2&apos;.</source>
        <translation>Einstellungen von &apos;%1&apos; nach &apos;%2&apos; kopiert.</translation>
    </message>
    <message>
        <source>Error: %1</source>
        <translation>Fehler: %1</translation>
    </message>
    <message>
        <source>Error: Unknown action &apos;%1&apos; for &apos;%2&apos;, use start, pause, save or cancel!</source>
        <translation>Fehler: Unbekannte Aktion &apos;%1&apos; für &apos;%2&apos;, möglich sind start, pause, save und cancel!</translation>
    </message>
</context>
<context>
    <name>DialogAbout</name>
    <message>
        <source>About Vistrel</source>
        <translation>Über Vistrel</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>For more information:</source>
        <translation>Weitere Informationen:</translation>
    </message>
    <message>
        <source>The source code of this program can be found at:</source>
        <translation>Den Quellcode dieses Programms finden Sie hier:</translation>
    </message>
    <message>
        <source>This program uses:</source>
        <translation>Dieses Programm verwendet:</translation>
    </message>
    <message>
        <source>%1 for the graphical user interface</source>
        <translation>%1 für die grafische Benutzeroberfläche</translation>
    </message>
    <message>
        <source>%1 for video/audio encoding</source>
        <translation>%1 für die Video-/Audiokodierung</translation>
    </message>
</context>
<context>
    <name>DialogRecordSchedule</name>
    <message>
        <source>Recording schedule</source>
        <translation>Aufnahmezeitplan</translation>
    </message>
    <message>
        <source>Time zone:</source>
        <translation>Zeitzone:</translation>
    </message>
    <message>
        <source>Local time</source>
        <translation>Ortszeit</translation>
    </message>
    <message>
        <source>UTC</source>
        <translation>UTC</translation>
    </message>
    <message>
        <source>Current time:</source>
        <translation>Aktuelle Uhrzeit:</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Move up</source>
        <translation>Nach oben</translation>
    </message>
    <message>
        <source>Move down</source>
        <translation>Nach unten</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>FastResampler</name>
    <message>
        <source>Error: Channel count is zero!</source>
        <translation>Fehler: Die Kanalanzahl ist null!</translation>
    </message>
    <message>
        <source>Error: Resample ratio is out of range!</source>
        <translation>Fehler: Das Resampling-Verhältnis liegt außerhalb des gültigen Bereichs!</translation>
    </message>
    <message>
        <source>Error: Drift ratio is out of range!</source>
        <translation>Fehler: Das Drift-Verhältnis liegt außerhalb des gültigen Bereichs!</translation>
    </message>
    <message>
        <source>Resample ratio is %1 (was %2).</source>
        <translation>Das Resampling-Verhältnis ist %1 (vorher %2).</translation>
    </message>
</context>
<context>
    <name>FastScaler</name>
    <message>
        <source>Warning: Memory is not properly aligned for SSE, using fallback converter instead. This is not a problem, but performance will be worse.</source>
        <comment>Don&apos;t translate &apos;fallback&apos;</comment>
        <translation>Warnung: Der Speicher ist für SSE nicht passend ausgerichtet, stattdessen wird der fallback-Konverter verwendet. Das ist kein Problem, aber die Leistung ist geringer.</translation>
    </message>
    <message>
        <source>Warning: No fast pixel format conversion available (%1,%2 -&gt; %3,%4), using swscale instead. This is not a problem, but performance will be worse.</source>
        <translation>Warnung: Keine schnelle Pixelformat-Umwandlung verfügbar (%1,%2 -&gt; %3,%4), stattdessen wird swscale verwendet. Das ist kein Problem, aber die Leistung ist geringer.</translation>
    </message>
    <message>
        <source>Error: Can&apos;t get swscale context!</source>
        <comment>Don&apos;t translate &apos;swscale&apos;</comment>
        <translation>Fehler: Der swscale-Kontext kann nicht abgerufen werden!</translation>
    </message>
</context>
<context>
    <name>FragmentedMp4</name>
    <message>
        <source>Can&apos;t read the recorded file (%1).</source>
        <translation>Die aufgenommene Datei kann nicht gelesen werden (%1).</translation>
    </message>
    <message>
        <source>Can&apos;t write the new file (%1).</source>
        <translation>Die neue Datei kann nicht geschrieben werden (%1).</translation>
    </message>
    <message>
        <source>The file was replaced or removed meanwhile.</source>
        <translation>Die Datei wurde inzwischen ersetzt oder entfernt.</translation>
    </message>
</context>
<context>
    <name>HotkeyListener</name>
    <message>
        <source>Warning: Global hotkeys are not available (%1).</source>
        <translation>Warnung: Globale Tastenkürzel sind nicht verfügbar (%1).</translation>
    </message>
    <message>
        <source>Warning: Can&apos;t register hotkey, it may already be in use by another application.</source>
        <translation>Warnung: Das Tastenkürzel kann nicht registriert werden, möglicherweise wird es bereits von einer anderen Anwendung verwendet.</translation>
    </message>
    <message>
        <source>Warning: Can&apos;t register hotkey, the system does not accept this combination.</source>
        <translation>Warnung: Das Tastenkürzel kann nicht registriert werden, das System akzeptiert diese Kombination nicht.</translation>
    </message>
</context>
<context>
    <name>Logger</name>
    <message>
        <source>Warning: Can&apos;t open log file &apos;%1&apos; (%2), messages go to the console only!</source>
        <translation>Warnung: Die Protokolldatei &apos;%1&apos; kann nicht geöffnet werden (%2), Meldungen erscheinen nur in der Konsole!</translation>
    </message>
    <message>
        <source>Warning: Can&apos;t write the statistics file &apos;%1&apos;: %2</source>
        <translation>Warnung: Die Statistikdatei &apos;%1&apos; kann nicht geschrieben werden: %2</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Warning: Can&apos;t read the settings file &apos;%1&apos;, the defaults are used.</source>
        <translation>Warnung: Die Einstellungsdatei &apos;%1&apos; kann nicht gelesen werden, es werden die Standardwerte verwendet.</translation>
    </message>
    <message>
        <source>Error: Can&apos;t save the settings file &apos;%1&apos;: %2</source>
        <translation>Fehler: Die Einstellungsdatei &apos;%1&apos; kann nicht gespeichert werden: %2</translation>
    </message>
    <message>
        <source>The settings could not be saved to %1.</source>
        <translation>Die Einstellungen konnten nicht in %1 gespeichert werden.</translation>
    </message>
    <message>
        <source>The file stays as it was; the settings of this session are not stored.</source>
        <translation>Die Datei bleibt unverändert; die Einstellungen dieser Sitzung werden nicht gespeichert.</translation>
    </message>
    <message>
        <source>Asked to end: saving what was recorded, then quitting ...</source>
        <translation>Beenden angefordert: Das Aufgenommene wird gespeichert, danach wird das Programm beendet …</translation>
    </message>
    <message>
        <source>The recording is being saved, the program quits when that is done ...</source>
        <translation>Die Aufnahme wird gespeichert, das Programm wird danach beendet ...</translation>
    </message>
    <message>
        <source>Please close the open dialog first, then quit again.</source>
        <translation>Bitte schließen Sie zuerst den geöffneten Dialog und beenden Sie dann erneut.</translation>
    </message>
    <message>
        <source>the program is quitting</source>
        <translation>das Programm wird gerade beendet</translation>
    </message>
    <message>
        <source>the window waits for an open dialog to be closed</source>
        <translation>das Fenster wartet darauf, dass ein offener Dialog geschlossen wird</translation>
    </message>
    <message>
        <source>a recording is being saved</source>
        <translation>eine Aufnahme wird gerade gespeichert</translation>
    </message>
    <message>
        <source>the recording could not be started, the log says why</source>
        <translation>die Aufnahme konnte nicht gestartet werden, das Protokoll nennt den Grund</translation>
    </message>
    <message>
        <source>there is no recording to pause</source>
        <translation>es gibt keine Aufnahme, die pausiert werden könnte</translation>
    </message>
    <message>
        <source>there is no recording to cancel</source>
        <translation>es gibt keine Aufnahme, die abgebrochen werden könnte</translation>
    </message>
    <message>
        <source>Carried out &apos;%1&apos; for the command line.</source>
        <translation>&apos;%1&apos; für die Befehlszeile ausgeführt.</translation>
    </message>
    <message>
        <source>Did not carry out &apos;%1&apos; for the command line: %2</source>
        <translation>&apos;%1&apos; für die Befehlszeile nicht ausgeführt: %2</translation>
    </message>
    <message>
        <source>nothing has been recorded, there is nothing to save</source>
        <translation>es wurde nichts aufgenommen, es gibt nichts zu speichern</translation>
    </message>
</context>
<context>
    <name>Muxer</name>
    <message>
        <source>The disk is full.</source>
        <translation>Der Datenträger ist voll.</translation>
    </message>
    <message>
        <source>The file has reached the largest size that the file system allows.</source>
        <translation>Die Datei hat die größte Dateigröße erreicht, die das Dateisystem zulässt.</translation>
    </message>
    <message>
        <source>Stopping encoders ...</source>
        <translation>Encoder werden beendet …</translation>
    </message>
    <message>
        <source>Waiting for muxer thread to stop ...</source>
        <translation>Warten auf das Ende des Muxer-Threads …</translation>
    </message>
    <message>
        <source>Error: Can&apos;t find chosen output format!</source>
        <translation>Fehler: Das gewählte Ausgabeformat wurde nicht gefunden!</translation>
    </message>
    <message>
        <source>Using format %1 (%2).</source>
        <translation>Format %1 (%2) wird verwendet.</translation>
    </message>
    <message>
        <source>Error: Can&apos;t allocate format context!</source>
        <translation>Fehler: Der Formatkontext kann nicht angelegt werden!</translation>
    </message>
    <message>
        <source>Error: Can&apos;t open output file!</source>
        <translation>Fehler: Die Ausgabedatei kann nicht geöffnet werden!</translation>
    </message>
    <message>
        <source>Error: Can&apos;t find codec!</source>
        <translation>Fehler: Der Codec wurde nicht gefunden!</translation>
    </message>
    <message>
        <source>Using codec %1 (%2).</source>
        <translation>Codec %1 (%2) wird verwendet.</translation>
    </message>
    <message>
        <source>Error: Can&apos;t create new stream!</source>
        <translation>Fehler: Ein neuer Datenstrom kann nicht angelegt werden!</translation>
    </message>
    <message>
        <source>Error: Can&apos;t create new codec context!</source>
        <translation>Fehler: Ein neuer Codec-Kontext kann nicht angelegt werden!</translation>
    </message>
    <message>
        <source>Warning: This codec is considered experimental by libav/ffmpeg.</source>
        <translation>Warnung: Dieser Codec gilt in libav/ffmpeg als experimentell.</translation>
    </message>
    <message>
        <source>Error: Can&apos;t copy parameters to stream!</source>
        <translation>Fehler: Die Parameter können nicht in den Datenstrom kopiert werden!</translation>
    </message>
    <message>
        <source>Error: Can&apos;t write header!</source>
        <translation>Fehler: Der Header kann nicht geschrieben werden!</translation>
    </message>
    <message>
        <source>Finishing encoders ...</source>
        <translation>Encoder werden abgeschlossen …</translation>
    </message>
    <message>
        <source>Error: Can&apos;t write the end of the output file!</source>
        <translation>Fehler: Das Ende der Ausgabedatei kann nicht geschrieben werden!</translation>
    </message>
    <message>
        <source>Error: Can&apos;t close the output file!</source>
        <translation>Fehler: Die Ausgabedatei kann nicht geschlossen werden!</translation>
    </message>
    <message>
        <source>Muxer thread started.</source>
        <translation>Muxer-Thread gestartet.</translation>
    </message>
    <message>
        <source>Error: Can&apos;t write frame to muxer!</source>
        <translation>Fehler: Das Bild kann nicht an den Muxer übergeben werden!</translation>
    </message>
    <message>
        <source>Writing the index to the front of the file ...</source>
        <translation>Der Index wird an den Anfang der Datei geschrieben …</translation>
    </message>
    <message>
        <source>Warning: The file stays fragmented (some players and editors can&apos;t read such files): %1</source>
        <translation>Warnung: Die Datei bleibt fragmentiert (manche Player und Schnittprogramme können solche Dateien nicht lesen): %1</translation>
    </message>
    <message>
        <source>Muxer thread stopped.</source>
        <translation>Muxer-Thread beendet.</translation>
    </message>
    <message>
        <source>Exception &apos;%1&apos; in muxer thread.</source>
        <translation>Ausnahme &apos;%1&apos; im Muxer-Thread.</translation>
    </message>
    <message>
        <source>Unknown exception in muxer thread.</source>
        <translation>Unbekannte Ausnahme im Muxer-Thread.</translation>
    </message>
    <message>
        <source>The stream&apos;s receiver stopped accepting data.</source>
        <translation>Der Empfänger des Streams nimmt keine Daten mehr an.</translation>
    </message>
</context>
<context>
    <name>OutputManager</name>
    <message>
        <source>Error: Exception &apos;%1&apos; during the final flush.</source>
        <translation>Fehler: Ausnahme &apos;%1&apos; beim abschließenden Leeren der Puffer.</translation>
    </message>
    <message>
        <source>Error: Unknown exception during the final flush.</source>
        <translation>Fehler: Unbekannte Ausnahme beim abschließenden Leeren der Puffer.</translation>
    </message>
</context>
<context>
    <name>PageDone</name>
    <message>
        <source>The recording has been saved. You can edit the video now, or re-encode it with better settings to make the file smaller (the default settings are optimized for quality and speed, not file size).</source>
        <translation>Die Aufnahme wurde gespeichert. Sie können das Video jetzt bearbeiten oder es mit besseren Einstellungen neu kodieren, um die Datei zu verkleinern (die Standardeinstellungen sind auf Qualität und Geschwindigkeit ausgelegt, nicht auf Dateigröße).</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Ordner öffnen</translation>
    </message>
    <message>
        <source>Back to the start screen</source>
        <translation>Zurück zum Startbildschirm</translation>
    </message>
</context>
<context>
    <name>PageInput</name>
    <message>
        <source>Input profile</source>
        <translation>Eingabeprofil</translation>
    </message>
    <message>
        <source>Video input</source>
        <translation>Videoeingabe</translation>
    </message>
    <message>
        <source>Record the entire screen</source>
        <translation>Den ganzen Bildschirm aufnehmen</translation>
    </message>
    <message>
        <source>Record a fixed rectangle</source>
        <translation>Ein festes Rechteck aufnehmen</translation>
    </message>
    <message>
        <source>Follow the cursor</source>
        <translation>Dem Mauszeiger folgen</translation>
    </message>
    <message>
        <source>Select what monitor should be recorded in a multi-monitor configuration.</source>
        <translation>Wählen Sie, welcher Monitor bei mehreren Monitoren aufgenommen werden soll.</translation>
    </message>
    <message>
        <source>Record entire screen with cursor</source>
        <translation>Ganzen Bildschirm mit dem Mauszeiger aufnehmen</translation>
    </message>
    <message>
        <source>Record the entire screen on which the cursor is located, rather than following the cursor position.</source>
        <translation>Den ganzen Bildschirm aufnehmen, auf dem sich der Mauszeiger befindet, statt der Position des Mauszeigers zu folgen.</translation>
    </message>
    <message>
        <source>Select rectangle...</source>
        <translation>Rechteck auswählen …</translation>
    </message>
    <message>
        <source>Use the mouse to select the recorded rectangle.</source>
        <translation>Das aufgenommene Rechteck mit der Maus auswählen.</translation>
    </message>
    <message>
        <source>Select window...</source>
        <translation>Fenster auswählen …</translation>
    </message>
    <message>
        <source>Use the mouse to select a window to record.
Hint: If you click the border of a window, the entire window will be recorded (including the borders). Otherwise only
the client area of the window will be recorded.</source>
        <translation>Das aufzunehmende Fenster mit der Maus auswählen.
Tipp: Wenn Sie auf den Rahmen eines Fensters klicken, wird das ganze Fenster aufgenommen (mit dem Rahmen). Sonst wird nur
der Inhaltsbereich des Fensters aufgenommen.</translation>
    </message>
    <message>
        <source>Left:</source>
        <translation>Links:</translation>
    </message>
    <message>
        <source>The x coordinate of the upper-left corner of the recorded rectangle.
Hint: You can also change this value with the scroll wheel or the up/down arrows.</source>
        <translation>Die x-Koordinate der oberen linken Ecke des aufgenommenen Rechtecks.
Tipp: Sie können diesen Wert auch mit dem Mausrad oder den Pfeiltasten ändern.</translation>
    </message>
    <message>
        <source>Top:</source>
        <translation>Oben:</translation>
    </message>
    <message>
        <source>The y coordinate of the upper-left corner of the recorded rectangle.
Hint: You can also change this value with the scroll wheel or the up/down arrows.</source>
        <translation>Die y-Koordinate der oberen linken Ecke des aufgenommenen Rechtecks.
Tipp: Sie können diesen Wert auch mit dem Mausrad oder den Pfeiltasten ändern.</translation>
    </message>
    <message>
        <source>Width:</source>
        <translation>Breite:</translation>
    </message>
    <message>
        <source>The width of the recorded rectangle.
Hint: You can also change this value with the scroll wheel or the up/down arrows.</source>
        <translation>Die Breite des aufgenommenen Rechtecks.
Tipp: Sie können diesen Wert auch mit dem Mausrad oder den Pfeiltasten ändern.</translation>
    </message>
    <message>
        <source>Height:</source>
        <translation>Höhe:</translation>
    </message>
    <message>
        <source>The height of the recorded rectangle.
Hint: You can also change this value with the scroll wheel or the up/down arrows.</source>
        <translation>Die Höhe des aufgenommenen Rechtecks.
Tipp: Sie können diesen Wert auch mit dem Mausrad oder den Pfeiltasten ändern.</translation>
    </message>
    <message>
        <source>Frame rate:</source>
        <translation>Bildrate:</translation>
    </message>
    <message>
        <source>The number of frames per second in the final video. Higher frame rates use more CPU time.</source>
        <translation>Die Anzahl der Bilder pro Sekunde im fertigen Video. Höhere Bildraten brauchen mehr Rechenzeit.</translation>
    </message>
    <message>
        <source>Scale video</source>
        <translation>Video skalieren</translation>
    </message>
    <message>
        <source>Enable or disable scaling. Scaling uses more CPU time, but if the scaled video is smaller, it could make the encoding faster.</source>
        <translation>Skalierung ein- oder ausschalten. Skalieren braucht mehr Rechenzeit, aber wenn das skalierte Video kleiner ist, kann das Kodieren schneller werden.</translation>
    </message>
    <message>
        <source>Scaled width:</source>
        <translation>Skalierte Breite:</translation>
    </message>
    <message>
        <source>Scaled height:</source>
        <translation>Skalierte Höhe:</translation>
    </message>
    <message>
        <source>Record cursor</source>
        <translation>Mauszeiger aufnehmen</translation>
    </message>
    <message>
        <source>Audio input</source>
        <translation>Audioeingabe</translation>
    </message>
    <message>
        <source>Record audio</source>
        <translation>Audio aufnehmen</translation>
    </message>
    <message>
        <source>Source 1:</source>
        <translation>Quelle 1:</translation>
    </message>
    <message>
        <source>The audio source that will be used for recording.
&apos;System audio&apos; records the audio played by other applications (what you hear),
while the microphone options record from an audio input device.</source>
        <translation>Die Audioquelle, die aufgenommen wird.
‚Systemton‘ nimmt auf, was andere Anwendungen abspielen (was Sie hören),
die Mikrofon-Einträge nehmen von einem Audio-Eingabegerät auf.</translation>
    </message>
    <message>
        <source>Source 2:</source>
        <translation>Quelle 2:</translation>
    </message>
    <message>
        <source>Optional second audio source, recorded at the same time as the first one.
Select &apos;None&apos; to record only the first source.</source>
        <translation>Optionale zweite Audioquelle, die gleichzeitig mit der ersten aufgenommen wird.
Wählen Sie ‚Keine‘, um nur die erste Quelle aufzunehmen.</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Refreshes the list of audio sources.</source>
        <translation>Aktualisiert die Liste der Audioquellen.</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Weiter</translation>
    </message>
    <message>
        <source>All screens: %1x%2</source>
        <comment>This appears in the screen selection combobox</comment>
        <translation>Alle Bildschirme: %1x%2</translation>
    </message>
    <message>
        <source>Screen %1: %2x%3 at %4,%5</source>
        <comment>This appears in the screen selection combobox</comment>
        <translation>Bildschirm %1: %2x%3 bei %4,%5</translation>
    </message>
    <message>
        <source>(no sources found)</source>
        <translation>(keine Quellen gefunden)</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>Screen %1</source>
        <comment>This appears in the screen labels</comment>
        <translation>Bildschirm %1</translation>
    </message>
    <message>
        <source>Screen or window (chosen in the system&apos;s dialog)</source>
        <translation>Bildschirm oder Fenster (im Dialog des Systems gewählt)</translation>
    </message>
    <message>
        <source>This is a Wayland session, where programs can&apos;t see the desktop by themselves: the system asks you which screen or window to share when the recording page opens, and remembers your choice for the next time. Recording the entire screen, a fixed rectangle or following the cursor needs an X11 session.</source>
        <translation>Dies ist eine Wayland-Sitzung, in der Programme den Desktop nicht selbst sehen können: Das System fragt Sie beim Öffnen der Aufnahmeseite, welchen Bildschirm oder welches Fenster es freigeben soll, und merkt sich Ihre Wahl für das nächste Mal. Den ganzen Bildschirm, ein festes Rechteck oder den Bereich um den Mauszeiger aufzunehmen, geht nur in einer X11-Sitzung.</translation>
    </message>
</context>
<context>
    <name>PageOutput</name>
    <message>
        <source>%1 files</source>
        <comment>This appears in the file dialog, e.g. &apos;MP4 files&apos;</comment>
        <translation>%1-Dateien</translation>
    </message>
    <message>
        <source>Other...</source>
        <translation>Andere …</translation>
    </message>
    <message>
        <source>Uncompressed</source>
        <translation>Unkomprimiert</translation>
    </message>
    <message>
        <source>Error: Could not find any suitable container in libavformat!</source>
        <translation>Fehler: In libavformat wurde kein geeignetes Containerformat gefunden!</translation>
    </message>
    <message>
        <source>Error: Could not find any suitable video codec in libavcodec!</source>
        <translation>Fehler: In libavcodec wurde kein geeigneter Video-Codec gefunden!</translation>
    </message>
    <message>
        <source>Error: Could not find any suitable audio codec in libavcodec!</source>
        <translation>Fehler: In libavcodec wurde kein geeigneter Audio-Codec gefunden!</translation>
    </message>
    <message>
        <source>Output profile</source>
        <translation>Ausgabeprofil</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Save as:</source>
        <translation>Speichern unter:</translation>
    </message>
    <message>
        <source>The recording will be saved to this location.</source>
        <translation>Die Aufnahme wird an diesem Ort gespeichert.</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>Durchsuchen …</translation>
    </message>
    <message>
        <source>Separate file per segment</source>
        <translation>Eigene Datei je Abschnitt</translation>
    </message>
    <message>
        <source>If checked, a separate video file will be created every time you pause and resume the recording.If unchecked, all recorded segments will be combined into a single video file.</source>
        <translation>Wenn aktiviert, wird jedes Mal eine eigene Videodatei angelegt, wenn Sie die Aufnahme anhalten und fortsetzen. Wenn nicht, werden alle aufgenommenen Abschnitte in einer Videodatei zusammengefasst.</translation>
    </message>
    <message>
        <source>Add timestamp</source>
        <translation>Zeitstempel anfügen</translation>
    </message>
    <message>
        <source>If checked, the current date and time will be appended to the file name automatically.
If the original file name is &apos;test.mkv&apos;, the video will be saved as &apos;test-YYYY-MM-DD_HH.MM.SS.mkv&apos;.</source>
        <translation>Wenn aktiviert, werden das aktuelle Datum und die Uhrzeit automatisch an den Dateinamen angefügt.
Lautet der Dateiname ‚test.mkv‘, wird das Video als ‚test-JJJJ-MM-TT_HH.MM.SS.mkv‘ gespeichert.</translation>
    </message>
    <message>
        <source>Container:</source>
        <translation>Container:</translation>
    </message>
    <message>
        <source>(not installed)</source>
        <translation>(nicht installiert)</translation>
    </message>
    <message>
        <source>The container (file format) that will be used to save the recording.
Note that not all codecs are supported by all containers, and that not all media players can read all file formats.
- Matroska (MKV) supports all the codecs, but is less well-known.
- MP4 is the most well-known format and will play on almost any modern media player, but supports only H.264 video
   (and many media players only support AAC audio).
- WebM is intended for embedding video into websites (with the HTML5 &lt;video&gt; tag). The format was created by Google.
   WebM is supported by default in Firefox, Chrome and Opera, and plugins are available for Internet Explorer and Safari.
   It supports only VP8 and Vorbis.
- OGG supports only Theora and Vorbis.</source>
        <translation>Der Container (das Dateiformat), in dem die Aufnahme gespeichert wird.
Nicht jeder Container unterstützt jeden Codec, und nicht jeder Mediaplayer kann jedes Dateiformat lesen.
- Matroska (MKV) unterstützt alle Codecs, ist aber weniger bekannt.
- MP4 ist das bekannteste Format und läuft auf fast jedem modernen Mediaplayer, unterstützt aber nur H.264-Video
   (und viele Mediaplayer nur AAC-Audio).
- WebM ist zum Einbetten von Videos in Webseiten gedacht (mit dem HTML5-Tag &lt;video&gt;). Das Format stammt von Google.
   WebM wird von Firefox, Chrome und Opera unterstützt, für Internet Explorer und Safari gibt es Plugins.
   Es unterstützt nur VP8 und Vorbis.
- OGG unterstützt nur Theora und Vorbis.</translation>
    </message>
    <message>
        <source>Container name:</source>
        <translation>Containername:</translation>
    </message>
    <message>
        <source>For advanced users. You can use any libav/ffmpeg format, but many of them are not useful or may not work.</source>
        <translation>Für fortgeschrittene Benutzer. Sie können jedes libav/ffmpeg-Format verwenden, aber viele davon sind nicht sinnvoll oder funktionieren nicht.</translation>
    </message>
    <message>
        <source>Warning: This format will produce unreadable files if the recording is interrupted! Consider using MKV instead.</source>
        <translation>Warnung: Dieses Format erzeugt unlesbare Dateien, wenn die Aufnahme unterbrochen wird! Verwenden Sie besser MKV.</translation>
    </message>
    <message>
        <source>Video</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>Codec:</source>
        <translation>Codec:</translation>
    </message>
    <message>
        <source>The codec that will be used to compress the video stream.
- H.264 (libx264) is by far the best codec - high quality and very fast.
- VP8 (libvpx) is quite good but also quite slow.
- Theora (libtheora) isn&apos;t really recommended because the quality isn&apos;t very good.</source>
        <translation>Der Codec, mit dem der Videostrom komprimiert wird.
- H.264 (libx264) ist bei weitem der beste Codec – hohe Qualität und sehr schnell.
- VP8 (libvpx) ist recht gut, aber auch recht langsam.
- Theora (libtheora) ist nicht wirklich zu empfehlen, weil die Qualität nicht sehr gut ist.</translation>
    </message>
    <message>
        <source>Codec name:</source>
        <translation>Codec-Name:</translation>
    </message>
    <message>
        <source>For advanced users. You can use any libav/ffmpeg video codec, but many of them are not useful or may not work.</source>
        <translation>Für fortgeschrittene Benutzer. Sie können jeden libav/ffmpeg-Video-Codec verwenden, aber viele davon sind nicht sinnvoll oder funktionieren nicht.</translation>
    </message>
    <message>
        <source>Bit rate (in kbit/s):</source>
        <translation>Bitrate (in kbit/s):</translation>
    </message>
    <message>
        <source>The video bit rate (in kilobit per second). A higher value means a higher quality.
If you have no idea where to start, try 5000 and change it if needed.</source>
        <translation>Die Video-Bitrate (in Kilobit pro Sekunde). Ein höherer Wert bedeutet eine höhere Qualität.
Wenn Sie nicht wissen, womit Sie anfangen sollen, versuchen Sie 5000 und passen Sie den Wert bei Bedarf an.</translation>
    </message>
    <message>
        <source>Constant rate factor:</source>
        <comment>libx264 setting: don&apos;t translate this unless you can come up with something sensible</comment>
        <translation>Constant rate factor:</translation>
    </message>
    <message>
        <source>This setting changes the video quality. A lower value means a higher quality.
The allowed range is 0-51 (0 means lossless, the default is 23).</source>
        <translation>Diese Einstellung ändert die Videoqualität. Ein niedrigerer Wert bedeutet eine höhere Qualität.
Erlaubt ist 0–51 (0 bedeutet verlustfrei, Standard ist 23).</translation>
    </message>
    <message>
        <source>Preset:</source>
        <comment>libx264 setting: don&apos;t translate this unless you can come up with something sensible</comment>
        <translation>Preset:</translation>
    </message>
    <message>
        <source>The encoding speed. A higher speed uses less CPU (making higher recording frame rates possible),
but results in larger files. The quality shouldn&apos;t be affected too much.</source>
        <translation>Die Kodiergeschwindigkeit. Eine höhere Geschwindigkeit braucht weniger Rechenzeit (und erlaubt höhere Bildraten),
ergibt aber größere Dateien. Die Qualität sollte kaum darunter leiden.</translation>
    </message>
    <message>
        <source>CPU used:</source>
        <comment>libvpx setting: don&apos;t translate this unless you can come up with something sensible</comment>
        <translation>CPU used:</translation>
    </message>
    <message>
        <source>fastest</source>
        <translation>am schnellsten</translation>
    </message>
    <message>
        <source>slowest</source>
        <translation>am langsamsten</translation>
    </message>
    <message>
        <source>The encoding speed. A higher value uses *less* CPU time. (I didn&apos;t choose the name, this is the name
used by the VP8 encoder). Higher values result in lower quality video, unless you increase the bit rate too.</source>
        <translation>Die Kodiergeschwindigkeit. Ein höherer Wert braucht *weniger* Rechenzeit. (Der Name stammt nicht von mir, sondern
vom VP8-Encoder.) Höhere Werte ergeben eine geringere Videoqualität, außer Sie erhöhen auch die Bitrate.</translation>
    </message>
    <message>
        <source>Custom options:</source>
        <translation>Eigene Optionen:</translation>
    </message>
    <message>
        <source>Custom codec options separated by commas (e.g. option1=value1,option2=value2,option3=value3)</source>
        <translation>Eigene Codec-Optionen, durch Kommas getrennt (z. B. option1=wert1,option2=wert2,option3=wert3)</translation>
    </message>
    <message>
        <source>Allow frame skipping</source>
        <translation>Auslassen von Bildern erlauben</translation>
    </message>
    <message>
        <source>If checked, the video encoder will be allowed to skip frames if the input frame rate is
lower than the output frame rate. If not checked, input frames will be duplicated to fill the holes.
This increases the file size and CPU usage, but reduces the latency for live streams in some cases.
It shouldn&apos;t affect the appearance of the video.</source>
        <translation>Wenn aktiviert, darf der Video-Encoder Bilder auslassen, wenn die Eingabe-Bildrate
niedriger als die Ausgabe-Bildrate ist. Wenn nicht, werden Eingabebilder wiederholt, um die Lücken zu füllen.
Das vergrößert die Datei und die Rechenlast, verringert aber in manchen Fällen die Verzögerung bei Live-Streams.
Das Aussehen des Videos sollte sich dadurch nicht ändern.</translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>The codec that will be used to compress the audio stream. You shouldn&apos;t worry too much about
this, because the size of the audio data is usually negligible compared to the size of the video data.
And if you&apos;re only recording your own voice (i.e. no music), the quality won&apos;t matter that much anyway.
- Vorbis (libvorbis) is great, this is the recommended codec.
- MP3 (libmp3lame) is reasonably good.
- AAC is a good codec, but the implementations used here (libvo_aacenc or the experimental ffmpeg aac encoder)
   are pretty bad. Only use it if you have no other choice.
- Uncompressed will simply store the sound data without compressing it. The file will be quite large, but it&apos;s very fast.</source>
        <translation>Der Codec, mit dem der Audiostrom komprimiert wird. Darüber müssen Sie sich nicht viele Gedanken machen,
weil die Audiodaten meist kaum ins Gewicht fallen, verglichen mit den Videodaten.
Und wenn Sie nur Ihre eigene Stimme aufnehmen (also keine Musik), spielt die Qualität ohnehin keine große Rolle.
- Vorbis (libvorbis) ist hervorragend, das ist der empfohlene Codec.
- MP3 (libmp3lame) ist recht gut.
- AAC ist ein guter Codec, aber die hier verwendeten Umsetzungen (libvo_aacenc oder der experimentelle ffmpeg-AAC-Encoder)
   sind ziemlich schlecht. Verwenden Sie ihn nur, wenn Sie keine andere Wahl haben.
- Unkomprimiert speichert die Tondaten einfach ohne Kompression. Die Datei wird recht groß, aber es ist sehr schnell.</translation>
    </message>
    <message>
        <source>For advanced users. You can use any libav/ffmpeg audio codec, but many of them are not useful or may not work.</source>
        <translation>Für fortgeschrittene Benutzer. Sie können jeden libav/ffmpeg-Audio-Codec verwenden, aber viele davon sind nicht sinnvoll oder funktionieren nicht.</translation>
    </message>
    <message>
        <source>The audio bit rate (in kilobit per second). A higher value means a higher quality. The typical value is 128.</source>
        <translation>Die Audio-Bitrate (in Kilobit pro Sekunde). Ein höherer Wert bedeutet eine höhere Qualität. Üblich ist 128.</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Weiter</translation>
    </message>
    <message>
        <source>You did not select an output file!</source>
        <translation>Sie haben keine Ausgabedatei gewählt!</translation>
    </message>
    <message>
        <source>not installed</source>
        <translation>nicht installiert</translation>
    </message>
    <message>
        <source>not supported by container</source>
        <translation>vom Container nicht unterstützt</translation>
    </message>
    <message>
        <source>Save recording as</source>
        <translation>Aufnahme speichern unter</translation>
    </message>
</context>
<context>
    <name>PageRecord</name>
    <message>
        <source>Recording</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <source>Edit schedule</source>
        <translation>Zeitplan bearbeiten</translation>
    </message>
    <message>
        <source>The recording schedule can be used to automatically start or pause the recording at a predefined time.</source>
        <translation>Mit dem Aufnahmezeitplan können Sie die Aufnahme zu festgelegten Zeitpunkten automatisch starten oder anhalten.</translation>
    </message>
    <message>
        <source>Enable recording hotkey</source>
        <translation>Tastenkürzel für die Aufnahme aktivieren</translation>
    </message>
    <message>
        <source>This hotkey can&apos;t be used: another program may hold it, or the system does not accept it. Please choose another combination.</source>
        <translation>Dieses Tastenkürzel kann nicht verwendet werden: Ein anderes Programm belegt es vielleicht, oder das System akzeptiert es nicht. Bitte wählen Sie eine andere Kombination.</translation>
    </message>
    <message>
        <source>The recording hotkey is a global keyboard shortcut that can be used to start or pause the recording at any time,
even when the Vistrel window is not visible. This way you can create recordings without having the
Vistrel window show up in the final video.</source>
        <translation>Das Tastenkürzel für die Aufnahme ist eine globale Tastenkombination, mit der Sie die Aufnahme jederzeit starten oder anhalten können,
auch wenn das Vistrel-Fenster nicht sichtbar ist. So können Sie Aufnahmen erstellen, ohne dass das
Vistrel-Fenster im fertigen Video zu sehen ist.</translation>
    </message>
    <message>
        <source>Hotkey:</source>
        <translation>Tastenkürzel:</translation>
    </message>
    <message>
        <source>Ctrl +</source>
        <translation>Strg +</translation>
    </message>
    <message>
        <source>Shift +</source>
        <translation>Umschalt +</translation>
    </message>
    <message>
        <source>Alt +</source>
        <translation>Alt +</translation>
    </message>
    <message>
        <source>Win +</source>
        <translation>Win +</translation>
    </message>
    <message>
        <source>The key that you have to press (combined with the given modifiers) to start or pause recording.
The program that you are recording will not receive the key press.</source>
        <translation>Die Taste, die Sie (zusammen mit den gewählten Zusatztasten) drücken, um die Aufnahme zu starten oder anzuhalten.
Das Programm, das Sie aufnehmen, erhält diesen Tastendruck nicht.</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Informationen</translation>
    </message>
    <message>
        <source>Total time:</source>
        <translation>Gesamtzeit:</translation>
    </message>
    <message>
        <source>FPS in:</source>
        <translation>Eingabe-FPS:</translation>
    </message>
    <message>
        <source>FPS out:</source>
        <translation>Ausgabe-FPS:</translation>
    </message>
    <message>
        <source>Size in:</source>
        <translation>Eingabegröße:</translation>
    </message>
    <message>
        <source>Size out:</source>
        <translation>Ausgabegröße:</translation>
    </message>
    <message>
        <source>File name:</source>
        <translation>Dateiname:</translation>
    </message>
    <message>
        <source>File size:</source>
        <translation>Dateigröße:</translation>
    </message>
    <message>
        <source>Bit rate:</source>
        <translation>Bitrate:</translation>
    </message>
    <message>
        <source>Show recording area</source>
        <translation>Aufnahmebereich anzeigen</translation>
    </message>
    <message>
        <source>When enabled, the recorded area is marked on the screen.</source>
        <translation>Wenn aktiviert, wird der aufgenommene Bereich auf dem Bildschirm markiert.</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>Vorschau</translation>
    </message>
    <message>
        <source>Preview frame rate:</source>
        <translation>Bildrate der Vorschau:</translation>
    </message>
    <message>
        <source>Note: Previewing requires extra CPU time (especially at high frame rates).</source>
        <translation>Hinweis: Die Vorschau braucht zusätzliche Rechenzeit (besonders bei hohen Bildraten).</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <source>Cancel recording</source>
        <translation>Aufnahme abbrechen</translation>
    </message>
    <message>
        <source>Save recording</source>
        <translation>Aufnahme speichern</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>You have not saved the current recording yet, if you quit now it will be lost.
What would you like to do with it?</source>
        <translation>Sie haben die aktuelle Aufnahme noch nicht gespeichert. Wenn Sie das Programm jetzt beenden, geht sie verloren.
Was möchten Sie damit tun?</translation>
    </message>
    <message>
        <source>Hide window</source>
        <translation>Fenster ausblenden</translation>
    </message>
    <message>
        <source>Show window</source>
        <translation>Fenster anzeigen</translation>
    </message>
    <message>
        <source>Starting page ...</source>
        <translation>Seite wird gestartet …</translation>
    </message>
    <message>
        <source>Started page.</source>
        <translation>Seite gestartet.</translation>
    </message>
    <message>
        <source>Stopping page ...</source>
        <translation>Seite wird beendet …</translation>
    </message>
    <message>
        <source>Stopped page.</source>
        <translation>Seite beendet.</translation>
    </message>
    <message>
        <source>Starting output ...</source>
        <translation>Ausgabe wird gestartet …</translation>
    </message>
    <message>
        <source>Output file: %1</source>
        <translation>Ausgabedatei: %1</translation>
    </message>
    <message>
        <source>Started output.</source>
        <translation>Ausgabe gestartet.</translation>
    </message>
    <message>
        <source>Error: Something went wrong during initialization.</source>
        <translation>Fehler: Bei der Initialisierung ist etwas schiefgegangen.</translation>
    </message>
    <message>
        <source>Stopping output ...</source>
        <translation>Ausgabe wird beendet …</translation>
    </message>
    <message>
        <source>Stopped output.</source>
        <translation>Ausgabe beendet.</translation>
    </message>
    <message>
        <source>Starting input ...</source>
        <translation>Eingabe wird gestartet …</translation>
    </message>
    <message>
        <source>Error: Can&apos;t open the second audio source.</source>
        <translation>Fehler: Die zweite Audioquelle kann nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>Started input.</source>
        <translation>Eingabe gestartet.</translation>
    </message>
    <message>
        <source>Stopping input ...</source>
        <translation>Eingabe wird beendet …</translation>
    </message>
    <message>
        <source>Stopped input.</source>
        <translation>Eingabe beendet.</translation>
    </message>
    <message>
        <source>Encoding remaining data ...</source>
        <translation>Restliche Daten werden kodiert …</translation>
    </message>
    <message>
        <source>Pause recording</source>
        <translation>Aufnahme anhalten</translation>
    </message>
    <message>
        <source>Start recording</source>
        <translation>Aufnahme starten</translation>
    </message>
    <message>
        <source>Deactivate schedule</source>
        <translation>Zeitplan deaktivieren</translation>
    </message>
    <message>
        <source>Activate schedule</source>
        <translation>Zeitplan aktivieren</translation>
    </message>
    <message>
        <source>Stop preview</source>
        <translation>Vorschau beenden</translation>
    </message>
    <message>
        <source>Start preview</source>
        <translation>Vorschau starten</translation>
    </message>
    <message>
        <source>Are you sure that you want to cancel this recording?</source>
        <translation>Möchten Sie diese Aufnahme wirklich abbrechen?</translation>
    </message>
    <message>
        <source>You haven&apos;t recorded anything, there is nothing to save.</source>
        <translation>Sie haben noch nichts aufgenommen, es gibt nichts zu speichern.</translation>
    </message>
    <message>
        <source>Schedule: (inactive)</source>
        <translation>Zeitplan: (inaktiv)</translation>
    </message>
    <message>
        <source>Triggering scheduled action &apos;%1&apos; ...</source>
        <translation>Geplante Aktion &apos;%1&apos; wird ausgelöst …</translation>
    </message>
    <message>
        <source>Schedule: %1 in %2</source>
        <translation>Zeitplan: %1 in %2</translation>
    </message>
    <message>
        <source>Schedule: (none)</source>
        <translation>Zeitplan: (nichts geplant)</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Error: The program has to end (the connection to the display was lost?), saving the recording ...</source>
        <translation>Fehler: Das Programm muss beendet werden (die Verbindung zur Anzeige ist verloren gegangen?), die Aufnahme wird gespeichert …</translation>
    </message>
    <message>
        <source>Saved the recording.</source>
        <translation>Die Aufnahme wurde gespeichert.</translation>
    </message>
    <message>
        <source>see the log</source>
        <translation>siehe Protokoll</translation>
    </message>
    <message>
        <source>Error: Can&apos;t create the output file in %1: %2</source>
        <translation>Fehler: Die Ausgabedatei in %1 kann nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>Error: The recording could not be saved completely (%1). The file keeps what was written until then; about %2 of video at its end were lost.</source>
        <translation>Fehler: Die Aufnahme konnte nicht vollständig gespeichert werden (%1). Die Datei enthält, was bis dahin geschrieben wurde; etwa %2 Video an ihrem Ende gingen verloren.</translation>
    </message>
    <message>
        <source>Warning: The scheduled action &apos;%1&apos; was not carried out because a recording was being saved.</source>
        <translation>Warnung: Die geplante Aktion &apos;%1&apos; wurde nicht ausgeführt, weil gerade eine Aufnahme gespeichert wurde.</translation>
    </message>
    <message>
        <source>Warning: The scheduled action &apos;%1&apos; was not carried out because a dialog was open.</source>
        <translation>Warnung: Die geplante Aktion &apos;%1&apos; wurde nicht ausgeführt, weil ein Dialog geöffnet war.</translation>
    </message>
    <message>
        <source>The sound stopped for %1 s; that part was cut from the recording (picture and sound) to keep them together.</source>
        <translation>Der Ton setzte %1 s lang aus; dieser Teil wurde aus der Aufnahme geschnitten (Bild und Ton), damit beide zusammen bleiben.</translation>
    </message>
    <message>
        <source>Error: The screen cast could not be started (%1).</source>
        <translation>Fehler: Die Bildschirmfreigabe konnte nicht gestartet werden (%1).</translation>
    </message>
    <message>
        <source>Asking the system to share a screen or window (it may show its dialog) ...</source>
        <translation>Das System wird um die Freigabe eines Bildschirms oder Fensters gebeten (es zeigt vielleicht seinen Dialog) …</translation>
    </message>
    <message>
        <source>Choose the screen or window to record in the system&apos;s dialog.</source>
        <translation>Wählen Sie im Dialog des Systems den Bildschirm oder das Fenster, das aufgenommen werden soll.</translation>
    </message>
    <message>
        <source>The system shares a screen or window of %1 x %2 pixels.</source>
        <translation>Das System gibt einen Bildschirm oder ein Fenster mit %1 x %2 Pixeln frei.</translation>
    </message>
    <message>
        <source>No screen or window was chosen, so nothing is recorded. Start the recording to be asked again.</source>
        <translation>Es wurde kein Bildschirm und kein Fenster gewählt, daher wird nichts aufgenommen. Starten Sie die Aufnahme, um erneut gefragt zu werden.</translation>
    </message>
    <message>
        <source>Warning: The screen cast ended (%1). The video stopped there; the recording was saved.</source>
        <translation>Warnung: Die Bildschirmfreigabe wurde beendet (%1). Das Video endet dort; die Aufnahme wurde gespeichert.</translation>
    </message>
    <message>
        <source>Warning: The screen cast ended (%1). Start the recording to choose a screen or window again.</source>
        <translation>Warnung: Die Bildschirmfreigabe wurde beendet (%1). Starten Sie die Aufnahme, um erneut einen Bildschirm oder ein Fenster zu wählen.</translation>
    </message>
    <message>
        <source>The recording can also be controlled with &apos;vistrel --control start|pause|save|cancel&apos;, for example from your desktop&apos;s own keyboard shortcut settings.</source>
        <translation>Die Aufnahme lässt sich auch mit &apos;vistrel --control start|pause|save|cancel&apos; steuern, zum Beispiel über die Tastenkürzel-Einstellungen Ihres Desktops.</translation>
    </message>
    <message>
        <source>A Wayland session has no global hotkeys. Instead, set a keyboard shortcut in your desktop&apos;s own settings that runs &apos;vistrel --control start&apos; (or pause, save, cancel).</source>
        <translation>Eine Wayland-Sitzung hat keine globalen Tastenkürzel. Legen Sie stattdessen in den Einstellungen Ihres Desktops ein Tastenkürzel an, das &apos;vistrel --control start&apos; (oder pause, save, cancel) ausführt.</translation>
    </message>
    <message>
        <source>Error: Nothing was recorded (no picture and no sound arrived), so no file was kept.</source>
        <translation>Fehler: Es wurde nichts aufgenommen (weder Bild noch Ton kamen an), daher wurde keine Datei behalten.</translation>
    </message>
    <message>
        <source>the disk is full</source>
        <translation>der Datenträger ist voll</translation>
    </message>
    <message>
        <source>Error: The recording could not be started (%1). No file was kept.</source>
        <translation>Fehler: Die Aufnahme konnte nicht gestartet werden (%1). Es wurde keine Datei behalten.</translation>
    </message>
    <message>
        <source>Error: The recording could not be started (%1).</source>
        <translation>Fehler: Die Aufnahme konnte nicht gestartet werden (%1).</translation>
    </message>
    <message>
        <source>Error: The recording was stopped because the output failed (%1). About %2 were sent before.</source>
        <translation>Fehler: Die Aufnahme wurde angehalten, weil die Ausgabe fehlgeschlagen ist (%1). Zuvor wurden etwa %2 gesendet.</translation>
    </message>
    <message>
        <source>Error: The recording was stopped because the disk is full. The file %1 keeps what was recorded until then (about %2).</source>
        <translation>Fehler: Die Aufnahme wurde angehalten, weil der Datenträger voll ist. Die Datei %1 enthält, was bis dahin aufgenommen wurde (etwa %2).</translation>
    </message>
    <message>
        <source>Error: The recording was stopped because the output failed (%1). The file %2 keeps what was recorded until then (about %3).</source>
        <translation>Fehler: Die Aufnahme wurde angehalten, weil die Ausgabe fehlgeschlagen ist (%1). Die Datei %2 enthält, was bis dahin aufgenommen wurde (etwa %3).</translation>
    </message>
    <message>
        <source>the screen can&apos;t be captured</source>
        <translation>der Bildschirm kann nicht aufgenommen werden</translation>
    </message>
    <message>
        <source>the sound source &apos;%1&apos; can&apos;t be opened</source>
        <translation>die Tonquelle „%1“ kann nicht geöffnet werden</translation>
    </message>
    <message>
        <source>The recording has only the sound of &apos;%1&apos;.</source>
        <translation>Die Aufnahme enthält nur den Ton von „%1“.</translation>
    </message>
    <message>
        <source>Error: The file %1 was deleted while recording (the file or its folder). What is recorded into it can&apos;t be saved.</source>
        <translation>Fehler: Die Datei %1 wurde während der Aufnahme gelöscht (die Datei oder ihr Ordner). Was in sie aufgenommen wird, kann nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>Error: The recording could not be saved within a minute; what was not encoded by then is lost, the file keeps the rest.</source>
        <translation>Fehler: Die Aufnahme konnte nicht innerhalb einer Minute gespeichert werden; was bis dahin nicht kodiert war, ist verloren, die Datei enthält den Rest.</translation>
    </message>
    <message>
        <source>Error: The recording could not be saved completely (%1). The file keeps what was written until then.</source>
        <translation>Fehler: Die Aufnahme konnte nicht vollständig gespeichert werden (%1). Die Datei enthält, was bis dahin geschrieben wurde.</translation>
    </message>
</context>
<context>
    <name>PageWelcome</name>
    <message>
        <source>&lt;p&gt;Welcome to Vistrel!&lt;/p&gt;</source>
        <translation>&lt;p&gt;Willkommen bei Vistrel!&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;Vistrel is a Windows port of Cadrolux, the screen recorder by the Cadrolux authors, made by the Vistrel developers. Despite the name, this program actually has a lot of options. Don&apos;t worry though, there are really just two things that you need to know. One, the default settings are usually fine. If you don&apos;t know what something does, just use the default. Two, almost all settings have tooltips. Just hover the mouse over something to find out what it does.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Vistrel ist eine Windows-Portierung von Cadrolux, dem Bildschirmrekorder der Cadrolux-Autoren, erstellt von den Vistrel-Entwicklern. Trotz des Namens hat dieses Programm eine Menge Optionen. Keine Sorge, Sie müssen eigentlich nur zwei Dinge wissen. Erstens: Die Standardeinstellungen sind meistens in Ordnung. Wenn Sie nicht wissen, was etwas bewirkt, nehmen Sie einfach die Voreinstellung. Zweitens: Fast alle Einstellungen haben Tooltips. Bewegen Sie einfach die Maus über etwas, um herauszufinden, was es tut.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;For more information:&lt;br&gt;
%1&lt;/p&gt;</source>
        <translation>&lt;p&gt;Weitere Informationen:&lt;br&gt;
%1&lt;/p&gt;</translation>
    </message>
    <message>
        <source>About Vistrel</source>
        <translation>Über Vistrel</translation>
    </message>
    <message>
        <source>Skip this page next time</source>
        <translation>Diese Seite beim nächsten Mal überspringen</translation>
    </message>
    <message>
        <source>Go directly to the input page when the program is started.</source>
        <translation>Beim Programmstart direkt zur Eingabeseite gehen.</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Weiter</translation>
    </message>
    <message>
        <source>&lt;p&gt;Vistrel is a screen recorder modelled on Cadrolux, the screen recorder by the Cadrolux authors, made by the Vistrel developers. On Linux it records the X display, and the sound through PulseAudio. Despite the name, this program actually has a lot of options. Don&apos;t worry though, there are really just two things that you need to know. One, the default settings are usually fine. If you don&apos;t know what something does, just use the default. Two, almost all settings have tooltips. Just hover the mouse over something to find out what it does.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Vistrel ist ein Bildschirmrekorder nach dem Vorbild von Cadrolux, dem Bildschirmrekorder der Cadrolux-Autoren, erstellt von den Vistrel-Entwicklern. Unter Linux nimmt er die X-Anzeige auf und den Ton über PulseAudio. Trotz des Namens hat dieses Programm eine Menge Optionen. Keine Sorge, Sie müssen eigentlich nur zwei Dinge wissen. Erstens: Die Standardeinstellungen sind meistens in Ordnung. Wenn Sie nicht wissen, was etwas bewirkt, nehmen Sie einfach die Voreinstellung. Zweitens: Fast alle Einstellungen haben Tooltips. Bewegen Sie einfach die Maus über etwas, um herauszufinden, was es tut.&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>Platform::X11Screen</name>
    <message>
        <source>Can&apos;t open the X display &apos;%1&apos;.</source>
        <translation>Die X-Anzeige &apos;%1&apos; kann nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>The X display&apos;s pixel format (depth %1, %2 bits per pixel) is not supported, only 24-bit colour in 32-bit pixels is.</source>
        <translation>Das Pixelformat der X-Anzeige (Farbtiefe %1, %2 Bit pro Pixel) wird nicht unterstützt, nur 24-Bit-Farbe in 32-Bit-Pixeln.</translation>
    </message>
    <message>
        <source>The X server has no DAMAGE or XFIXES extension.</source>
        <translation>Der X-Server hat keine DAMAGE- oder XFIXES-Erweiterung.</translation>
    </message>
    <message>
        <source>Can&apos;t allocate the monitor image.</source>
        <translation>Das Monitorbild kann nicht angelegt werden.</translation>
    </message>
    <message>
        <source>Can&apos;t create the damage object of the root window.</source>
        <translation>Das DAMAGE-Objekt des Wurzelfensters kann nicht erstellt werden.</translation>
    </message>
</context>
<context>
    <name>Platform::X11WindowPicker</name>
    <message>
        <source>Can&apos;t open the X display &apos;%1&apos;.</source>
        <translation>Die X-Anzeige &apos;%1&apos; kann nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>The X display has no screen %1.</source>
        <translation>Die X-Anzeige hat keinen Bildschirm %1.</translation>
    </message>
</context>
<context>
    <name>ProfileBox</name>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Save the current settings to this profile.</source>
        <translation>Die aktuellen Einstellungen in diesem Profil speichern.</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Neu</translation>
    </message>
    <message>
        <source>Create a new profile with the current settings.</source>
        <translation>Ein neues Profil mit den aktuellen Einstellungen anlegen.</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Delete this profile.</source>
        <translation>Dieses Profil löschen.</translation>
    </message>
    <message>
        <source>(none)</source>
        <translation>(keines)</translation>
    </message>
    <message>
        <source>Error: Can&apos;t load profile!</source>
        <translation>Fehler: Das Profil kann nicht geladen werden!</translation>
    </message>
    <message>
        <source>Are you sure that you want to overwrite this profile?</source>
        <translation>Möchten Sie dieses Profil wirklich überschreiben?</translation>
    </message>
    <message>
        <source>Enter a name for the new profile:</source>
        <translation>Geben Sie einen Namen für das neue Profil ein:</translation>
    </message>
    <message>
        <source>A profile with the same name already exists. Are you sure that you want to replace it?</source>
        <translation>Ein Profil mit diesem Namen existiert bereits. Möchten Sie es wirklich ersetzen?</translation>
    </message>
    <message>
        <source>Are you sure that you want to delete this profile?</source>
        <translation>Möchten Sie dieses Profil wirklich löschen?</translation>
    </message>
    <message>
        <source>Error: Can&apos;t save profile &apos;%1&apos; to file &apos;%2&apos;: %3</source>
        <translation>Fehler: Das Profil &apos;%1&apos; kann nicht in der Datei &apos;%2&apos; gespeichert werden: %3</translation>
    </message>
    <message>
        <source>The profile that was stored under this name is unchanged.</source>
        <translation>Das unter diesem Namen gespeicherte Profil ist unverändert.</translation>
    </message>
    <message>
        <source>No profile was created.</source>
        <translation>Es wurde kein Profil angelegt.</translation>
    </message>
    <message>
        <source>The profile &quot;%1&quot; could not be saved.</source>
        <translation>Das Profil „%1“ konnte nicht gespeichert werden.</translation>
    </message>
</context>
<context>
    <name>QDialogButtonBox</name>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Ja</translation>
    </message>
    <message>
        <source>Yes, always</source>
        <translation>Ja, immer</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;Nein</translation>
    </message>
    <message>
        <source>No, never</source>
        <translation>Nein, niemals</translation>
    </message>
    <message>
        <source>Discard</source>
        <translation>Verwerfen</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
</context>
<context>
    <name>QMain</name>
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
        <source>Session: %1</source>
        <translation>Sitzung: %1</translation>
    </message>
    <message>
        <source>Error: No running Vistrel instance of this user to control.</source>
        <translation>Fehler: Es läuft keine Vistrel-Instanz dieses Benutzers, die gesteuert werden könnte.</translation>
    </message>
    <message>
        <source>Error: The running instance did not carry out &apos;%1&apos;: %2</source>
        <translation>Fehler: Die laufende Instanz hat &apos;%1&apos; nicht ausgeführt: %2</translation>
    </message>
    <message>
        <source>Error: Can&apos;t send &apos;%1&apos; to the running instance (%2)!</source>
        <translation>Fehler: &apos;%1&apos; kann nicht an die laufende Instanz gesendet werden (%2)!</translation>
    </message>
    <message>
        <source>Another Vistrel instance of this user is running: &apos;vistrel --control&apos; reaches that one, not this one.</source>
        <translation>Eine andere Vistrel-Instanz dieses Benutzers läuft bereits: &apos;vistrel --control&apos; erreicht jene, nicht diese.</translation>
    </message>
    <message>
        <source>Warning: &apos;vistrel --control&apos; can&apos;t reach this instance (%1)!</source>
        <translation>Warnung: &apos;vistrel --control&apos; kann diese Instanz nicht erreichen (%1)!</translation>
    </message>
    <message>
        <source>Warning: A control request from %1 was refused, only this user&apos;s programs may control the recording!</source>
        <translation>Warnung: Eine Steuerungsanfrage von %1 wurde abgewiesen, nur Programme dieses Benutzers dürfen die Aufnahme steuern!</translation>
    </message>
    <message>
        <source>the program is still starting</source>
        <translation>das Programm startet noch</translation>
    </message>
</context>
<context>
    <name>RecordScheduleEntryWidget</name>
    <message>
        <source>Time:</source>
        <translation>Zeitpunkt:</translation>
    </message>
    <message>
        <source>Action:</source>
        <translation>Aktion:</translation>
    </message>
</context>
<context>
    <name>RecordingWatchdog</name>
    <message>
        <source>Warning: No video for more than 3 seconds, the screen capture is not working!</source>
        <translation>Warnung: Seit mehr als 3 Sekunden kein Video, die Bildschirmaufnahme funktioniert nicht!</translation>
    </message>
    <message>
        <source>Warning: The audio source has been silent for more than 10 seconds, is it still working?</source>
        <translation>Warnung: Die Audioquelle ist seit mehr als 10 Sekunden still, funktioniert sie noch?</translation>
    </message>
    <message>
        <source>Warning: The encoder is more than 5 seconds behind, the computer may be too slow for these settings!</source>
        <translation>Warnung: Der Encoder ist mehr als 5 Sekunden im Rückstand, der Computer ist für diese Einstellungen vielleicht zu langsam!</translation>
    </message>
</context>
<context>
    <name>SelectionOverlayWindow</name>
    <message>
        <source>Warning: Can&apos;t find the windows of the desktop: %1</source>
        <translation>Warnung: Die Fenster des Desktops können nicht ermittelt werden: %1</translation>
    </message>
    <message>
        <source>Click a window to select it (Esc or right-click to cancel)</source>
        <translation>Klicken Sie auf ein Fenster, um es auszuwählen (Esc oder Rechtsklick bricht ab)</translation>
    </message>
    <message>
        <source>Drag to select a rectangle (Esc or right-click to cancel)</source>
        <translation>Ziehen Sie ein Rechteck auf (Esc oder Rechtsklick bricht ab)</translation>
    </message>
    <message>
        <source>Warning: Can&apos;t read the screen to show it under the selection: %1</source>
        <translation>Warnung: Der Bildschirm kann nicht gelesen werden, um ihn unter der Auswahl zu zeigen: %1</translation>
    </message>
    <message>
        <source>Warning: Can&apos;t read the screen at %1,%2 to show it under the selection.</source>
        <translation>Warnung: Der Bildschirm bei %1,%2 kann nicht gelesen werden, um ihn unter der Auswahl zu zeigen.</translation>
    </message>
</context>
<context>
    <name>SettingsFile</name>
    <message>
        <source>A folder has the name of the file.</source>
        <translation>Ein Ordner trägt den Namen der Datei.</translation>
    </message>
    <message>
        <source>The file can&apos;t be changed (%1).</source>
        <translation>Die Datei kann nicht geändert werden (%1).</translation>
    </message>
    <message>
        <source>The folder %1 does not exist.</source>
        <translation>Der Ordner %1 existiert nicht.</translation>
    </message>
    <message>
        <source>No file can be created in the folder %1 (%2).</source>
        <translation>Im Ordner %1 kann keine Datei angelegt werden (%2).</translation>
    </message>
    <message>
        <source>The file can&apos;t be created (%1).</source>
        <translation>Die Datei kann nicht angelegt werden (%1).</translation>
    </message>
    <message>
        <source>Writing the file failed; the disk may be full.</source>
        <translation>Das Schreiben der Datei ist fehlgeschlagen; vielleicht ist der Datenträger voll.</translation>
    </message>
</context>
<context>
    <name>SyncDiagram</name>
    <message>
        <source>Synchronization Diagram</source>
        <translation>Synchronisationsdiagramm</translation>
    </message>
    <message>
        <source>Video in</source>
        <translation>Videoeingang</translation>
    </message>
    <message>
        <source>Audio in</source>
        <translation>Audioeingang</translation>
    </message>
    <message>
        <source>Video out</source>
        <translation>Videoausgang</translation>
    </message>
    <message>
        <source>Audio out</source>
        <translation>Audioausgang</translation>
    </message>
</context>
<context>
    <name>Synchronizer</name>
    <message>
        <source>Stopping synchronizer thread ...</source>
        <translation>Synchronisierungs-Thread wird beendet …</translation>
    </message>
    <message>
        <source>Error: Exception &apos;%1&apos; during the final flush.</source>
        <translation>Fehler: Ausnahme &apos;%1&apos; beim abschließenden Leeren der Puffer.</translation>
    </message>
    <message>
        <source>Error: Unknown exception during the final flush.</source>
        <translation>Fehler: Unbekannte Ausnahme beim abschließenden Leeren der Puffer.</translation>
    </message>
    <message>
        <source>Warning: Received video frame with non-monotonic timestamp.</source>
        <translation>Warnung: Videobild mit nicht monotonem Zeitstempel empfangen.</translation>
    </message>
    <message>
        <source>Warning: Video buffer overflow, some frames will be lost. The audio input seems to be too slow.</source>
        <translation>Warnung: Der Videopuffer ist übergelaufen, einige Bilder gehen verloren. Die Audioeingabe scheint zu langsam zu sein.</translation>
    </message>
    <message>
        <source>Warning: Received audio samples with non-monotonic timestamp.</source>
        <translation>Warnung: Audio-Samples mit nicht monotonem Zeitstempel empfangen.</translation>
    </message>
    <message>
        <source>Warning: No audio samples for %1 seconds, starting new segment to keep the audio in sync with the video.</source>
        <translation>Warnung: Seit %1 Sekunden keine Audio-Samples, ein neuer Abschnitt wird begonnen, damit der Ton synchron zum Video bleibt.</translation>
    </message>
    <message>
        <source>Warning: Too many audio samples, dropping samples to keep the audio in sync with the video.</source>
        <translation>Warnung: Zu viele Audio-Samples, Samples werden verworfen, damit der Ton synchron zum Video bleibt.</translation>
    </message>
    <message>
        <source>Warning: Not enough audio samples, inserting silence to keep the audio in sync with the video.</source>
        <translation>Warnung: Zu wenige Audio-Samples, Stille wird eingefügt, damit der Ton synchron zum Video bleibt.</translation>
    </message>
    <message>
        <source>Warning: Audio input is more than 2% too slow!</source>
        <translation>Warnung: Die Audioeingabe ist mehr als 2 % zu langsam!</translation>
    </message>
    <message>
        <source>Warning: Audio input is more than 2% too fast!</source>
        <translation>Warnung: Die Audioeingabe ist mehr als 2 % zu schnell!</translation>
    </message>
    <message>
        <source>Warning: Audio buffer overflow, starting new segment to keep the audio in sync with the video (some video and/or audio may be lost). The video input seems to be too slow.</source>
        <translation>Warnung: Der Audiopuffer ist übergelaufen, ein neuer Abschnitt wird begonnen, damit der Ton synchron zum Video bleibt (etwas Video und/oder Ton kann verloren gehen). Die Videoeingabe scheint zu langsam zu sein.</translation>
    </message>
    <message>
        <source>Warning: Received hole in audio stream, inserting silence to keep the audio in sync with the video.</source>
        <translation>Warnung: Lücke im Audiostrom empfangen, Stille wird eingefügt, damit der Ton synchron zum Video bleibt.</translation>
    </message>
    <message>
        <source>Synchronizer thread started.</source>
        <translation>Synchronisierungs-Thread gestartet.</translation>
    </message>
    <message>
        <source>Synchronizer thread stopped.</source>
        <translation>Synchronisierungs-Thread beendet.</translation>
    </message>
    <message>
        <source>Exception &apos;%1&apos; in synchronizer thread.</source>
        <translation>Ausnahme &apos;%1&apos; im Synchronisierungs-Thread.</translation>
    </message>
    <message>
        <source>Unknown exception in synchronizer thread.</source>
        <translation>Unbekannte Ausnahme im Synchronisierungs-Thread.</translation>
    </message>
</context>
<context>
    <name>VideoEncoder</name>
    <message>
        <source>Error: Width or height is zero!</source>
        <translation>Fehler: Breite oder Höhe ist null!</translation>
    </message>
    <message>
        <source>Error: Width or height is too large, the maximum width and height is %1!</source>
        <translation>Fehler: Breite oder Höhe ist zu groß, die maximale Breite und Höhe ist %1!</translation>
    </message>
    <message>
        <source>Error: Width or height is not an even number!</source>
        <translation>Fehler: Breite oder Höhe ist keine gerade Zahl!</translation>
    </message>
    <message>
        <source>Error: Frame rate is zero!</source>
        <translation>Fehler: Die Bildrate ist null!</translation>
    </message>
    <message>
        <source>Using pixel format %1.</source>
        <translation>Pixelformat %1 wird verwendet.</translation>
    </message>
    <message>
        <source>Error: The pixel format is not supported by the codec!</source>
        <translation>Fehler: Das Pixelformat wird vom Codec nicht unterstützt!</translation>
    </message>
    <message>
        <source>Error: Sending of video frame failed!</source>
        <translation>Fehler: Das Senden eines Videobilds ist fehlgeschlagen!</translation>
    </message>
    <message>
        <source>Error: Receiving of video packet failed!</source>
        <translation>Fehler: Das Empfangen eines Videopakets ist fehlgeschlagen!</translation>
    </message>
</context>
<context>
    <name>AudioInput</name>
    <message>
        <source>Stopping input thread ...</source>
        <translation>Eingabe-Thread wird beendet …</translation>
    </message>
    <message>
        <source>System audio (what you hear)</source>
        <translation>System audio (what you hear)</translation>
    </message>
    <message>
        <source>Default microphone</source>
        <translation>Default microphone</translation>
    </message>
    <message>
        <source>Error: Can&apos;t initialize COM!</source>
        <translation>Fehler: COM kann nicht initialisiert werden!</translation>
    </message>
    <message>
        <source>Error: Can&apos;t create audio device enumerator!</source>
        <translation>Fehler: Die Aufzählung der Audiogeräte kann nicht erstellt werden!</translation>
    </message>
    <message>
        <source>Warning: Audio device &apos;%1&apos; not found, using the default device instead.</source>
        <translation>Warnung: Das Audiogerät &apos;%1&apos; wurde nicht gefunden, stattdessen wird das Standardgerät verwendet.</translation>
    </message>
    <message>
        <source>Error: No audio device available!</source>
        <translation>Fehler: Kein Audiogerät verfügbar!</translation>
    </message>
    <message>
        <source>Error: Can&apos;t open the audio client!</source>
        <translation>Fehler: Der Audio-Client kann nicht geöffnet werden!</translation>
    </message>
    <message>
        <source>Error: Can&apos;t query the audio device format!</source>
        <translation>Fehler: Das Format des Audiogeräts kann nicht abgefragt werden!</translation>
    </message>
    <message>
        <source>Error: Unsupported audio device format!</source>
        <translation>Fehler: Das Format des Audiogeräts wird nicht unterstützt!</translation>
    </message>
    <message>
        <source>Error: Can&apos;t initialize the audio stream! (error 0x%1)</source>
        <translation>Fehler: Der Audiostrom kann nicht initialisiert werden! (Fehler 0x%1)</translation>
    </message>
    <message>
        <source>Error: Can&apos;t get the audio capture client!</source>
        <translation>Fehler: Der Audio-Aufnahme-Client kann nicht abgerufen werden!</translation>
    </message>
    <message>
        <source>Audio device: %1 channel(s) at %2 Hz.</source>
        <translation>Audiogerät: %1 Kanal/Kanäle mit %2 Hz.</translation>
    </message>
    <message>
        <source>loopback</source>
        <translation>Loopback</translation>
    </message>
    <message>
        <source>Error: Can&apos;t start the audio stream!</source>
        <translation>Fehler: Der Audiostrom kann nicht gestartet werden!</translation>
    </message>
    <message>
        <source>Warning: The audio source &apos;%1&apos; stopped working, recording silence until it comes back ...</source>
        <translation>Warnung: Die Audioquelle &apos;%1&apos; funktioniert nicht mehr, bis sie wieder da ist, wird Stille aufgenommen …</translation>
    </message>
    <message>
        <source>The audio source &apos;%1&apos; works again.</source>
        <translation>Die Audioquelle &apos;%1&apos; funktioniert wieder.</translation>
    </message>
    <message>
        <source>Audio device: %1 channel(s) at %2 Hz (%3), converted to the recording&apos;s %4 channel(s) at %5 Hz (%6).</source>
        <translation>Audiogerät: %1 Kanal/Kanäle mit %2 Hz (%3), umgewandelt in die %4 Kanal/Kanäle mit %5 Hz (%6) der Aufnahme.</translation>
    </message>
    <message>
        <source>The default audio device has changed, recording from the new one ...</source>
        <translation>Das Standard-Audiogerät hat sich geändert, es wird vom neuen aufgenommen ...</translation>
    </message>
    <message>
        <source>Input thread started.</source>
        <translation>Eingabe-Thread gestartet.</translation>
    </message>
    <message>
        <source>Input thread stopped.</source>
        <translation>Eingabe-Thread beendet.</translation>
    </message>
    <message>
        <source>Exception &apos;%1&apos; in input thread.</source>
        <translation>Ausnahme &apos;%1&apos; im Eingabe-Thread.</translation>
    </message>
    <message>
        <source>Unknown exception in input thread.</source>
        <translation>Unbekannte Ausnahme im Eingabe-Thread.</translation>
    </message>
</context>
<context>
    <name>ScreenInput</name>
    <message>
        <source>Stopping input thread ...</source>
        <translation>Eingabe-Thread wird beendet …</translation>
    </message>
    <message>
        <source>Error: Width or height is zero!</source>
        <translation>Fehler: Breite oder Höhe ist null!</translation>
    </message>
    <message>
        <source>Error: Width or height is too large, the maximum width and height is %1!</source>
        <translation>Fehler: Breite oder Höhe ist zu groß, die maximale Breite und Höhe ist %1!</translation>
    </message>
    <message>
        <source>Error: Can&apos;t get screen device context!</source>
        <translation>Fehler: Der Gerätekontext des Bildschirms kann nicht abgerufen werden!</translation>
    </message>
    <message>
        <source>Error: Can&apos;t create memory device context!</source>
        <translation>Fehler: Der Speicher-Gerätekontext kann nicht angelegt werden!</translation>
    </message>
    <message>
        <source>Detecting screen configuration ...</source>
        <translation>Bildschirmkonfiguration wird ermittelt …</translation>
    </message>
    <message>
        <source>Warning: No monitors detected, multi-monitor support may not work properly.</source>
        <translation>Warnung: Keine Monitore erkannt, die Unterstützung für mehrere Monitore funktioniert möglicherweise nicht richtig.</translation>
    </message>
    <message>
        <source>Screen %1:</source>
        <translation>Bildschirm %1:</translation>
    </message>
    <message>
        <source>Error: Invalid screen bounding box!</source>
        <translation>Fehler: Ungültiger Begrenzungsrahmen der Bildschirme!</translation>
    </message>
    <message>
        <source>Dead space %1:</source>
        <translation>Toter Bereich %1:</translation>
    </message>
    <message>
        <source>Error: Can&apos;t create capture bitmap!</source>
        <translation>Fehler: Die Aufnahme-Bitmap kann nicht angelegt werden!</translation>
    </message>
    <message>
        <source>Using %1 for capture.</source>
        <translation>Für die Aufnahme wird %1 verwendet.</translation>
    </message>
    <message>
        <source>Desktop duplication is not available, using GDI capture.</source>
        <translation>Die Desktopduplizierung ist nicht verfügbar, es wird mit GDI aufgenommen.</translation>
    </message>
    <message>
        <source>Desktop duplication was lost, falling back to GDI capture.</source>
        <translation>Die Desktopduplizierung ist verloren gegangen, es wird ersatzweise mit GDI aufgenommen.</translation>
    </message>
    <message>
        <source>Desktop duplication was interrupted (by another desktop or a display change), using GDI capture until it works again.</source>
        <translation>Die Desktopduplizierung wurde unterbrochen (durch einen anderen Desktop oder eine Änderung der Anzeige), bis sie wieder funktioniert, wird mit GDI aufgenommen.</translation>
    </message>
    <message>
        <source>The desktop can&apos;t be read at the moment (another desktop is shown), repeating the last image ...</source>
        <translation>Der Desktop kann gerade nicht gelesen werden (ein anderer Desktop wird angezeigt), das letzte Bild wird wiederholt ...</translation>
    </message>
    <message>
        <source>The desktop can be read again.</source>
        <translation>Der Desktop kann wieder gelesen werden.</translation>
    </message>
    <message>
        <source>Input thread started.</source>
        <translation>Eingabe-Thread gestartet.</translation>
    </message>
    <message>
        <source>Error: Can&apos;t capture the screen!
    Usually this means the recording area is not completely inside the screen. Or did you change the screen resolution?</source>
        <translation>Fehler: Der Bildschirm kann nicht aufgenommen werden!
    Meist bedeutet das, dass der Aufnahmebereich nicht vollständig auf dem Bildschirm liegt. Oder haben Sie die Bildschirmauflösung geändert?</translation>
    </message>
    <message>
        <source>Input thread stopped.</source>
        <translation>Eingabe-Thread beendet.</translation>
    </message>
    <message>
        <source>Exception &apos;%1&apos; in input thread.</source>
        <translation>Ausnahme &apos;%1&apos; im Eingabe-Thread.</translation>
    </message>
    <message>
        <source>Unknown exception in input thread.</source>
        <translation>Unbekannte Ausnahme im Eingabe-Thread.</translation>
    </message>
</context>
<context>
    <name>Platform::PipeWireScreen</name>
    <message>
        <source>Can&apos;t start PipeWire&apos;s thread (%1).</source>
        <translation>Der Thread für PipeWire kann nicht gestartet werden (%1).</translation>
    </message>
    <message>
        <source>Can&apos;t connect to PipeWire for the screen cast (%1).</source>
        <translation>Für die Bildschirmfreigabe kann keine Verbindung zu PipeWire hergestellt werden (%1).</translation>
    </message>
    <message>
        <source>Can&apos;t create a PipeWire stream for the screen cast (%1).</source>
        <translation>Für die Bildschirmfreigabe kann kein PipeWire-Stream erstellt werden (%1).</translation>
    </message>
    <message>
        <source>Can&apos;t connect to the screen cast&apos;s PipeWire stream (%1).</source>
        <translation>Keine Verbindung zum PipeWire-Stream der Bildschirmfreigabe möglich (%1).</translation>
    </message>
    <message>
        <source>The screen cast sent no image within %1 seconds.</source>
        <translation>Die Bildschirmfreigabe hat innerhalb von %1 Sekunden kein Bild gesendet.</translation>
    </message>
    <message>
        <source>The screen cast&apos;s PipeWire stream ended before it sent an image.</source>
        <translation>Der PipeWire-Stream der Bildschirmfreigabe endete, bevor er ein Bild sendete.</translation>
    </message>
    <message>
        <source>The screen cast has ended.</source>
        <translation>Die Bildschirmfreigabe ist beendet.</translation>
    </message>
</context>
<context>
    <name>Platform::PortalScreenCast</name>
    <message>
        <source>The desktop portal could not be asked for a screen cast (%1).</source>
        <translation>Das Desktop-Portal konnte nicht um eine Bildschirmfreigabe gebeten werden (%1).</translation>
    </message>
    <message>
        <source>The system shared no screen or window.</source>
        <translation>Das System hat keinen Bildschirm und kein Fenster freigegeben.</translation>
    </message>
    <message>
        <source>The screen cast&apos;s stream ended.</source>
        <translation>Der Stream der Bildschirmfreigabe ist beendet.</translation>
    </message>
    <message>
        <source>Can&apos;t connect to the session bus (%1).</source>
        <translation>Keine Verbindung zum Sitzungsbus möglich (%1).</translation>
    </message>
    <message>
        <source>The desktop portal is not running (%1).</source>
        <translation>Das Desktop-Portal läuft nicht (%1).</translation>
    </message>
    <message>
        <source>The system refused the screen cast (%1).</source>
        <translation>Das System hat die Bildschirmfreigabe abgelehnt (%1).</translation>
    </message>
    <message>
        <source>The system ended the screen cast.</source>
        <translation>Das System hat die Bildschirmfreigabe beendet.</translation>
    </message>
    <message>
        <source>Can&apos;t start the screen cast (%1).</source>
        <translation>Die Bildschirmfreigabe kann nicht gestartet werden (%1).</translation>
    </message>
</context>
<context>
    <name>Platform::Win32ScreenCast</name>
    <message>
        <source>This system shares no screen through a dialog.</source>
        <translation>Dieses System gibt keinen Bildschirm über einen Dialog frei.</translation>
    </message>
</context>
</TS>
