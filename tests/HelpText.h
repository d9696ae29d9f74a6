// The help screen as the binary named Tauschwerk writes it: CR LF line ends, UTF-8.
#pragma once

namespace twtest {

// Holds the expected help once for all tests that include it; they put the banner before it and
// any error message after its closing blank line. The pager tests find page breaks by how entries
// begin, down to the spaces before the equals sign, so a changed entry may need changes there too.
// A hex escape swallows every hex digit after it: before a letter from a to f the literal must be
// split.
inline constexpr char kHelp[] =
    "Dieses Programm ersetzt Strings in Dateien.\r\n"
    "\r\n"
    "Syntax: Tauschwerk <Indatei> [-G] [-L] [-V] [-T] [-W] [-?|-H]\r\n"
    "\r\n"
    "Indatei     =  Einzulesende Datei oder Wildcards (*?).\r\n"
    "-G          =  Gro\xC3\x9F-/Kleinschreibung beachten.\r\n"
    "-L          =  In dieser Datei stehen die vorzunehmenden Ersetzungen:\r\n"
    "               Suchstring mit \"S ...\", Ersetzungsstring mit \"E ...\".\r\n"
    "               Standardm\xC3\xA4\xC3\x9Fig wird die Listendatei \"Tauschwerk.dat\" im\r\n"
    "               Programmordner geladen.\r\n"
    "               Eingabe von Sonderzeichen:\r\n"
    "               ^A = Zeilenschaltung\r\n"
    "               ^B = Seitenumbruch\r\n"
    "               ^n = ASCII-Wert (n=1-255)\r\n"
    "               ^T = Tabulator\r\n"
    "               ^^ = ^-Zeichen\r\n"
    "-V          =  Es werden auch Unterverzeichnisse durchsucht.\r\n"
    "-T          =  Testlauf: zeigt die \xC3\x84nderungen, ohne Dateien zu schreiben.\r\n"
    "-W          =  Nur ganze W\xC3\xB6rter ersetzen.\r\n"
    "-? oder -H  =  Zeigt diese Hilfe.\r\n"
    "\r\n"
    "Beispiel1: Tauschwerk '/home/test/*.txt'\r\n"
    "Beispiel2: Tauschwerk '/media/stick/*.htm' -G\r\n"
    "Beispiel3: Tauschwerk /home/doks/test.txt -L/home/liste/datei.dat -G -V\r\n"
    "\r\n";

}  // namespace twtest
