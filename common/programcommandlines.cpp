/*
 * Defines the command-line rules of the two programs: names, German help summaries, options, and
 * whether a wrong call still runs.
 */
#include "programcommandlines.h"

namespace kal {

CommandLineRules monitorCommandLine()
{
    // Fields follow CommandLineRules order: program, summary, options, runsDespiteWrongCall. The
    // monitor's only option is the minimized start. It is named by kMinimizedOption, so kal_ini
    // starts kal_con with the same word that kal_con accepts.
    return {
        QStringLiteral("kal_con"),
        QStringLiteral("Überwacht die DC-USV an der seriellen Schnittstelle: meldet Netzausfall und geringe "
                       "Restkapazität, startet die eingestellten Programme und fährt den Rechner nach der "
                       "eingestellten Zeit herunter. Die Einstellungen liest kal_con beim Start aus ZOZE.INI "
                       "im Programmordner; bearbeitet werden sie mit kal_ini."),
        {QCommandLineOption(QString::fromLatin1(kMinimizedOption),
                            QStringLiteral("Startet mit minimiertem Fenster. So startet kal_ini den Monitor "
                                           "nach dem Übernehmen neu. Ohne diese Option erscheint das Fenster "
                                           "normal; mit „Überwachung im Hintergrund“ erscheint es in beiden "
                                           "Fällen gar nicht."))},
        // A typo in an autostart entry must not leave the machine unprotected.
        true};
}

CommandLineRules configCommandLine()
{
    // kal_ini takes nothing beyond help and version, and a wrong call ends it with
    // kWrongCallExitCode.
    return {QStringLiteral("kal_ini"),
            QStringLiteral(
                "Bearbeitet die Einstellungen der USV-Überwachung kal_con in ZOZE.INI im "
                "Programmordner. „Übernehmen“ speichert sie, beendet einen laufenden kal_con, legt auf "
                "Wunsch seinen Autostart-Eintrag an und startet ihn neu, mit der Option --minimiert "
                "(minimiertes Fenster, siehe kal_con --help)."),
            {},
            false};
}

} // namespace kal
