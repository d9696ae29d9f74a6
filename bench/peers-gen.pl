#!/usr/bin/perl
# Generates the inputs and the expected results of bench/peers.sh under the
# folder given as the only argument. Deterministic: a fixed seed, and perl's
# own random generator (drand48), so every machine gets the same bytes.
#
#   w1/input.txt      100 MB UTF-8 without a mark, LF line ends, umlauts,
#                     "hallo" in mixed case about once per 4 KB
#   w1/list.dat       hallo -> Servus
#   w2/master/        20,000 files of about 4 KB in 200 folders; a third hold
#                     one of the five search texts
#   w2/list.dat       five pairs
#   w3/input.txt      10 MB, w3/list.dat with 200 pairs
#   w4/input20.txt    20 MiB of "a", w4/input40.txt 40 MiB, no line end
#   w4/list.dat       1,000 "a" followed by "b" (never found) -> x
#   w1/input16.txt    the text of w1 as UTF-16 LE with its mark
#   w5/master/        2,000 files of about 4 KB in 20 folders, made like w2's
#   w5/list.dat       10,000 pairs: 9,995 whose search texts occur nowhere,
#                     then the five of w2
#
# Expected results, in ref/:
#   *.prog            what the program must write: the pairs applied in list
#                     order ignoring case, the line ends of the input (every
#                     input here holds no CR, so LF) and a final one (w1u16 in
#                     UTF-16 LE with the mark); files without a match are left
#                     as they are
#   *.peer            the same replacement with the line ends of the input
use strict;
use warnings;

my $out = shift or die "usage: peers-gen.pl FOLDER\n";
srand(20261216);

# Inputs that a tool must not rewrite get an old time stamp, so that a rewrite
# shows in their modification time.
use constant OLD => 946684800;

# Filler vocabulary: German words with umlauts and eszett. None contains a
# search text, and none contains "q", which every search text of w3 starts
# with, so the matches are exactly the inserted ones.
my @vocab = qw(
  und der die das ein eine ist nicht mit von auf für über unter nach vor
  Haus Garten Fenster Tisch Stuhl Wasser Zeit Arbeit Beispiel Text Datei
  Zeile Wort Suche Morgen Abend Sonne Regen Winter Sommer Stadt Land Fluss
  Berg Straße Mädchen Größe Bücher schön Käse Brötchen grün Übung Ärger Öl
  Tür Schlüssel Brücke Küche Löffel Gemüse fünf zwölf müde fröhlich Bäcker
  Wald Wiese Vogel Himmel Wolke Stern Mond Licht Farbe Papier Stift Brief
  Bahn Zug Auto Fahrrad Weg Platz Markt Laden Geld Preis Woche Monat Jahr
  heute gestern morgen immer wieder schnell langsam groß klein alt neu
  Ordner Programm Rechner Drucker Bildschirm Tastatur Maus Netz Speicher
);

sub rand_case {
    my ($s) = @_;
    return join '', map { rand() < 0.5 ? uc $_ : lc $_ } split //, $s;
}

sub rand_line {
    my $n = 6 + int(rand(8));
    return join ' ', map { $vocab[int(rand(@vocab))] } 1 .. $n;
}

# A pool of filler lines; files are built from it so that generating 100 MB
# takes seconds, not minutes.
my @pool = map { rand_line() } 1 .. 4000;

sub put {
    my ($path, $data) = @_;
    open(my $fh, '>:raw', $path) or die "$path: $!\n";
    print $fh $data;
    close($fh) or die "$path: $!\n";
}

sub mkdirs { for (@_) { mkdir $_ or $!{EEXIST} or die "$_: $!\n" } }

# Inserts $word at a word boundary of $line.
sub insert_word {
    my ($line, $word) = @_;
    my @w = split / /, $line;
    splice(@w, int(rand(@w + 1)), 0, $word);
    return join ' ', @w;
}

# The program's view of a saved file: a text that holds no CR keeps its LF
# line ends, any other gets CR LF throughout; a final line end either way.
sub saved {
    my ($s) = @_;
    my $end = $s =~ /\r/ ? "\r\n" : "\n";
    $s =~ s/\r\n|\r|\n/$end/g;
    $s .= $end if length($s) && $s !~ /\n\z/;
    return $s;
}

# Applies the pairs in list order, each ignoring case; returns the text and
# whether anything matched.
sub apply_pairs {
    my ($s, @pairs) = @_;
    my $hits = 0;
    for my $p (@pairs) {
        my ($find, $repl) = @$p;
        $hits += ($s =~ s/\Q$find\E/$repl/gi);
    }
    return ($s, $hits);
}

sub list_file {
    my ($path, @pairs) = @_;
    put($path, join '', map { "S $_->[0]\nE $_->[1]\n" } @pairs);
}

mkdirs($out, map { "$out/$_" } qw(w1 w2 w3 w4 w5 ref));

# W1, in UTF-8 and in UTF-16 LE
{
    my @pairs = (['hallo', 'Servus']);
    my ($text, $size) = ('', 100_000_000);
    my @lines;
    my $len = 0;
    while ($len < $size) {
        my $line = $pool[int(rand(@pool))];
        $line = insert_word($line, rand_case('hallo')) if rand() < length($line) / 4096;
        push @lines, $line;
        $len += length($line) + 1;
    }
    $text = join("\n", @lines) . "\n";
    undef @lines;
    put("$out/w1/input.txt", $text);
    list_file("$out/w1/list.dat", @pairs);
    my ($peer) = apply_pairs($text, @pairs);
    put("$out/ref/w1.peer", $peer);
    my $prog = saved($peer);
    put("$out/ref/w1.prog", $prog);

    # The same text in UTF-16 LE with its mark.
    utf8::decode($text) or die "w1 is not valid UTF-8\n";
    utf8::decode($prog) or die "w1 reference is not valid UTF-8\n";
    require Encode;
    put("$out/w1/input16.txt", "\xFF\xFE" . Encode::encode('UTF-16LE', $text));
    put("$out/ref/w1u16.prog", "\xFF\xFE" . Encode::encode('UTF-16LE', $prog));
}

# A tree of files of about 4 KB, a third of them holding one of the search
# texts of PAIRS: GROUPS folders of FOLDERS folders of 100 files, under W.
my @w2pairs = (
    ['Rechnungsnummer', 'Belegnummer'],
    ['Kundendienst',    'Service'],
    ['Telefax',         'E-Mail'],
    ['Postleitzahl',    'PLZ'],
    ['Ansprechpartner', 'Kontakt'],
);
sub tree {
    my ($w, $groups, $folders, @pairs) = @_;
    mkdirs("$out/$w/master", "$out/ref/$w.prog", "$out/ref/$w.peer");
    for my $g (0 .. $groups - 1) {
        for my $d (0 .. $folders - 1) {
            my $rel = sprintf('g%02d/d%02d', $g, $d);
            mkdirs(map { ("$_/" . sprintf('g%02d', $g), "$_/$rel") }
                   "$out/$w/master", "$out/ref/$w.prog", "$out/ref/$w.peer");
            for my $f (0 .. 99) {
                my @lines;
                my $len = 0;
                while ($len < 4000) {
                    my $line = $pool[int(rand(@pool))];
                    push @lines, $line;
                    $len += length($line) + 1;
                }
                if (rand() < 1 / 3) {
                    for (1 .. 1 + int(rand(3))) {
                        my $i = int(rand(@lines));
                        $lines[$i] = insert_word($lines[$i], rand_case($w2pairs[int(rand(@w2pairs))][0]));
                    }
                }
                my $text = join("\n", @lines) . "\n";
                my $name = sprintf('%s/datei%03d.txt', $rel, $f);
                put("$out/$w/master/$name", $text);
                utime(OLD, OLD, "$out/$w/master/$name");
                my ($peer, $hits) = apply_pairs($text, @pairs);
                put("$out/ref/$w.peer/$name", $peer);
                put("$out/ref/$w.prog/$name", $hits ? saved($peer) : $text);
            }
        }
    }
}

# W2
list_file("$out/w2/list.dat", @w2pairs);
tree('w2', 20, 10, @w2pairs);

# W3
{
    my %seen;
    my @pairs;
    while (@pairs < 200) {
        my $w = 'q' . join '', map { chr(ord('a') + int(rand(26))) } 1 .. 7;
        next if $seen{$w}++;
        push @pairs, [$w, sprintf('Ersatz%03d', scalar @pairs)];
    }
    list_file("$out/w3/list.dat", @pairs);
    my @lines;
    my $len = 0;
    while ($len < 10_000_000) {
        my $line = $pool[int(rand(@pool))];
        $line = insert_word($line, rand_case($pairs[int(rand(@pairs))][0])) if rand() < 0.07;
        push @lines, $line;
        $len += length($line) + 1;
    }
    my $text = join("\n", @lines) . "\n";
    put("$out/w3/input.txt", $text);
    my ($peer) = apply_pairs($text, @pairs);
    put("$out/ref/w3.peer", $peer);
    put("$out/ref/w3.prog", saved($peer));
}

# W4: never found, so the expected result is the input itself.
{
    put("$out/w4/input20.txt", 'a' x (20 * 1024 * 1024));
    put("$out/w4/input40.txt", 'a' x (40 * 1024 * 1024));
    utime(OLD, OLD, "$out/w4/input20.txt", "$out/w4/input40.txt");
    list_file("$out/w4/list.dat", ['a' x 1000 . 'b', 'x']);
}

# W5: 9,995 pairs whose search texts start with "q", which no filler word
# holds and no replacement brings in, then W2's five, over 2,000 files. Only
# the five can match, so the files are those of a W2 run.
{
    my %seen;
    my @never;
    while (@never < 9995) {
        my $w = 'q' . join '', map { chr(ord('a') + int(rand(26))) } 1 .. 5 + int(rand(8));
        next if $seen{$w}++;
        push @never, [$w, sprintf('Ersatz%05d', scalar @never)];
    }
    list_file("$out/w5/list.dat", @never, @w2pairs);
    tree('w5', 2, 10, @w2pairs);
}
