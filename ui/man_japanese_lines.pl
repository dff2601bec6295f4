#!/usr/bin/perl
# Joins the lines of a Japanese manual page that the help text broke inside
# a sentence: roff puts a space where a text line ends, and Japanese has no
# spaces between words. A text line that ends in a Japanese character (or a
# closing parenthesis) joins the next text line when that one begins with
# one. Request and macro lines (a dot or an apostrophe first) stay as they
# are, and so does every line after them.
#   man_japanese_lines.pl FILE   (rewrites FILE)
use strict;
use warnings;
use open qw(:std :encoding(UTF-8));

my $file = shift or die "usage: $0 FILE\n";
open(my $in, '<', $file) or die "$file: $!\n";
my @lines = <$in>;
close($in);
my @out;
for my $line (@lines) {
  my $text = $line !~ /^[.']/;
  if ($text && @out && $out[-1] !~ /^[.']/ && $out[-1] =~ /(?:[^\x00-\x7F]|\))\n\z/
      && $line =~ /^[^\x00-\x7F]/) {
    chomp($out[-1]);
    $out[-1] .= $line;
  } else {
    push @out, $line;
  }
}
open(my $fh, '>', $file) or die "$file: $!\n";
print $fh @out;
close($fh) or die "$file: $!\n";
