#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each of them in turn.
#
#   scripts/fuzz.sh                 each target FUZZ_SECONDS seconds (default 60): the CI run
#   scripts/fuzz.sh --long [hours]  HOURS (default 8) split evenly over the targets, every
#                                   target at libFuzzer's input length, and each corpus merged
#                                   (-merge=1) at the end so that it keeps only what adds
#                                   coverage
#
# At the end a table shows each target's runs, executions per second (of the clock and of the
# target's processor time, which differ on a machine busy with other work) and corpus size.
#
# Each target <name>_fuzz keeps its corpus in <build>/fuzz-corpus/<name>_fuzz, seeded from
# the byte-stream fixtures in tests/fixtures/<name>/*.txt (tinymesh_decoder_fuzz: tests/fixtures/
# tinymesh/*.hex; microgate_decoder_fuzz: tests/fixtures/microgate/*.txt; roc_lines_fuzz: the answer
# bodies in tests/fixtures/roc/*.txt as they are): the mode byte from their "option:"
# lines, then one step per "read:" or "push:" line (the input format of the stream fuzz
# targets, see fuzz/source_stream_fuzz.cpp); live_api_response_fuzz: the answers in
# tests/fixtures/live_api/ as they are; si_frames_fuzz: tests/fixtures/si_frames/*.hex (the
# input in hexadecimal, "#" comments); settings_file_fuzz: tests/fixtures/settings_file/*.ini
# and console_lines_fuzz: tests/fixtures/console_lines/*.lines, each behind its mode byte;
# queue_file_fuzz: the journals in tests/fixtures/queue_file/*.queue as they are. A
# crash, a sanitizer finding, a broken property or an input that runs longer than 10 s fails
# the script; the input that did it is left in <build>/fuzz-artifacts/<name>_fuzz/.
#
# The bounded run keeps the inputs of the stream targets whose every byte goes through the
# whole reading chain short (see max_len_of), so that each target runs some thousands of
# inputs per second; the long run gives them the full length (streams that fill SourceBuffer).
#
# FUZZ_BUILD_DIR chooses another build folder (default build-fuzz, the preset's).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
long=0
if [ "${1:-}" = --long ]; then
  long=1
  hours=${2:-8}
  if ! [[ "$hours" =~ ^[0-9]+([.][0-9]+)?$ ]]; then
    echo "fuzz: --long takes a number of hours, not '$hours'" >&2
    exit 2
  fi
elif [ $# -gt 0 ]; then
  echo "usage: scripts/fuzz.sh [--long [hours]]" >&2
  exit 2
fi

targets=()
for source in fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets"
  exit 0
fi

if [ $long -eq 1 ]; then
  seconds=$(perl -e 'printf "%d", $ARGV[0] * 3600 / $ARGV[1]' "$hours" ${#targets[@]})
  [ "$seconds" -ge 1 ] || seconds=1
  echo "fuzz: --long $hours h: ${seconds} s for each of ${#targets[@]} targets"
fi

cmake --preset fuzz -B "$build"
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

# The longest input of a target in the bounded run, or nothing for libFuzzer's own choice
# (inputs up to 4096 bytes; seeds as long as they are). Every byte of these streams runs
# through ComRead and the message handler (about a microsecond each under the sanitizers),
# so their inputs stay short enough for some thousands of runs a second.
max_len_of() {
  [ $long -eq 1 ] && return
  case "$1" in
    microgate_decoder_fuzz) echo 256 ;;
    tinymesh_decoder_fuzz | source_stream_fuzz) echo 512 ;;
  esac
}

# Converts a hexadecimal fixture ("#" comments) into its bytes.
seed_from_hex() {
  perl -ne 'BEGIN { binmode STDOUT } s/#.*//; s/\s+//g; print pack("H*", $_)' "$1" > "$2"
}

# A text fixture behind a mode byte (given as a number).
seed_with_mode() {
  perl -e 'binmode STDOUT; print chr($ARGV[0])' "$1" > "$3"
  cat "$2" >> "$3"
}

# Converts one fixture into a fuzz input: mode byte, then per read/push line a header byte
# (bit 7: push; bits 0-6: count) and up to 127 bytes.
seed_from_fixture() {
  perl -e '
    use strict; use warnings;
    my ($in, $out) = @ARGV;
    open(my $f, "<", $in) or die "$in: $!\n";
    my ($mode, $data) = (0, "");
    my %escape = (r => "\r", n => "\n", t => "\t");
    while (my $line = <$f>) {
      $line =~ s/^\s+|\s+$//g;
      next if $line eq "" || $line =~ /^#/;
      my ($name, $value) = $line =~ /^([\w-]+)\s*:?\s*(.*)$/ or next;
      if ($name eq "option") {
        $mode = ($mode & ~3) | 3 if $value eq "target";
        $mode = ($mode & ~3) | 2 if $value eq "tcpip";
        $mode |= 4 if $value eq "microgate-known";
        $mode |= 8 if $value eq "new-radio";
        next;
      }
      next unless $name eq "read" || $name eq "push";
      my $bytes = "";
      while (length $value) {
        if ($value =~ s/^\s+//) {
        } elsif ($value =~ s/^"((?:[^"\\]|\\.)*)"//) {
          (my $text = $1) =~ s/\\(x[0-9A-Fa-f]{2}|.)/
            length($1) == 3 ? chr(hex(substr($1, 1))) : ($escape{$1} \/\/ $1)/ge;
          $bytes .= $text;
        } elsif ($value =~ s/^([0-9A-Fa-f]{2})(?=\s|$)//) {
          $bytes .= chr(hex($1));
        } else {
          die "$in: malformed bytes: $value\n";
        }
      }
      my $push = $name eq "push" ? 0x80 : 0;
      do {
        my $chunk = substr($bytes, 0, 127, "");
        $data .= chr($push | length $chunk) . $chunk;
      } while (length $bytes);
    }
    open(my $o, ">", $out) or die "$out: $!\n";
    binmode $o;
    print $o chr($mode) . $data;
  ' "$1" "$2"
}

# Converts one card fixture (tests/fixtures/cards) into a card_blocks_fuzz input: the mode
# byte (chip view shown, the fixture's settings), the detection, block 0, the data words,
# then the other blocks, each answered as the station does (length byte, message).
seed_from_card() {
  perl -e '
    use strict; use warnings;
    my ($in, $out) = @ARGV;
    open(my $f, "<", $in) or die "$in: $!\n";
    my ($mode, $detect, $current, %blocks, @words) = (1, "", undef);
    my $hex = sub { my $t = shift; $t =~ s/\s+//g; return pack("H*", $t); };
    while (my $line = <$f>) {
      next if $line =~ /^#/ || $line =~ /^\s*$/;
      if ($line =~ /^\s/ && defined $current) { $blocks{$current} .= $hex->($line); next; }
      undef $current;
      if ($line =~ /^setting:\s*(\w+)=YES/) {
        $mode |= 2 if $1 eq "ReadAllBlocks";
        $mode |= 4 if $1 eq "ReadClearTime" || $1 eq "ReadBattery";
      } elsif ($line =~ /^detect:\s*(.*)$/) { $detect = $hex->($1);
      } elsif ($line =~ /^block (\d+):/) { $current = $1;
      } elsif ($line =~ /^word ([0-9A-Fa-f]{2}):\s*(.*)$/) { push @words, [hex($1), $hex->($2)]; }
    }
    my %answer = (0xE5 => 0xB1, 0xE6 => 0xE1, 0xE8 => 0xEF);
    my $instruction = $answer{ord($detect)} // 0xEF;
    my $message = sub { my $m = shift; return chr(length $m) . $m; };
    my $data = chr($mode) . $message->($detect);
    my $block = sub {
      my $n = shift;
      return $message->(chr($instruction) . "\x00\x05" . ($instruction == 0xB1 ? "" : chr($n)) . $blocks{$n});
    };
    $data .= $block->(0) if exists $blocks{0};
    $data .= $message->("\xEB\x00\x05" . chr($_->[0]) . $_->[1]) for @words;
    $data .= $block->($_) for grep { $_ != 0 } sort { $a <=> $b } keys %blocks;
    open(my $o, ">", $out) or die "$out: $!\n";
    binmode $o;
    print $o $data;
  ' "$1" "$2"
}

# Speed: no allocation stacks in ASan reports and no leak check after each input (a crash
# found is reproduced with its artifact and the full reports: run the target on that file).
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=0}

status=0
summary=()
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  fixtures="tests/fixtures/${target%_fuzz}"
  if [ -d "$fixtures" ]; then
    for fixture in "$fixtures"/*.txt; do
      [ -e "$fixture" ] || continue
      seed_from_fixture "$fixture" "$corpus/seed-$(basename "$fixture" .txt)"
    done
  fi
  if [ "$target" = srr_ping_fuzz ]; then
    # The ping record fixtures: the mode byte (debug), then each "record:" line as a length
    # byte and its bytes.
    for fixture in tests/fixtures/srr_ping/*.hex; do
      perl -ne 'BEGIN { binmode STDOUT; print chr(1) }
        if (/^record:\s*(.*)$/) { (my $h = $1) =~ s/\s+//g; my $b = pack("H*", $h);
          print chr(length $b) . $b }' "$fixture" > "$corpus/seed-$(basename "$fixture" .hex)"
    done
  fi
  if [ "$target" = tinymesh_decoder_fuzz ]; then
    for fixture in tests/fixtures/tinymesh/*.hex; do
      seed_from_fixture "$fixture" "$corpus/seed-$(basename "$fixture" .hex)"
    done
  fi
  if [ "$target" = microgate_decoder_fuzz ]; then
    for fixture in tests/fixtures/microgate/*.txt; do
      seed_from_fixture "$fixture" "$corpus/seed-$(basename "$fixture" .txt)"
    done
  fi
  if [ "$target" = roc_lines_fuzz ]; then
    # The answer bodies as they are.
    for fixture in tests/fixtures/roc/*.txt; do
      cp "$fixture" "$corpus/seed-$(basename "$fixture" .txt)"
    done
  fi
  if [ "$target" = live_api_response_fuzz ]; then
    # The service's answers of our own making, as they are.
    for fixture in tests/fixtures/live_api/*; do
      cp "$fixture" "$corpus/seed-$(basename "$fixture")"
    done
  fi
  if [ "$target" = card_blocks_fuzz ]; then
    for fixture in tests/fixtures/cards/*.txt; do
      seed_from_card "$fixture" "$corpus/seed-$(basename "$fixture" .txt)"
    done
  fi
  if [ "$target" = si_frames_fuzz ]; then
    for fixture in tests/fixtures/si_frames/*.hex; do
      seed_from_hex "$fixture" "$corpus/seed-$(basename "$fixture" .hex)"
    done
  fi
  if [ "$target" = settings_file_fuzz ]; then
    # Mode 0x10: the last line is written back as a value.
    for fixture in tests/fixtures/settings_file/*.ini; do
      seed_with_mode 16 "$fixture" "$corpus/seed-$(basename "$fixture" .ini)"
    done
  fi
  if [ "$target" = queue_file_fuzz ]; then
    # The waiting punches' journals as they are.
    for fixture in tests/fixtures/queue_file/*.queue; do
      cp "$fixture" "$corpus/seed-$(basename "$fixture" .queue)"
    done
  fi
  if [ "$target" = console_lines_fuzz ]; then
    # Mode 4: the lines that are no command go to the manual entry.
    for fixture in tests/fixtures/console_lines/*.lines; do
      seed_with_mode 4 "$fixture" "$corpus/seed-$(basename "$fixture" .lines)"
    done
  fi
  max_len=$(max_len_of "$target")
  length=()
  [ -n "$max_len" ] && length=(-max_len="$max_len")
  log="$build/fuzz-logs/$target.log"
  mkdir -p "$build/fuzz-logs"
  echo "=== $target: ${seconds} s, inputs up to ${max_len:-4096} bytes ==="
  # The target's processor time (user and system seconds) goes to $cpu_file: on a machine
  # shared with other work the executions per processor second tell the target's own speed.
  cpu_file="$build/fuzz-logs/$target.cpu"
  TIMEFORMAT='%U %S'
  if ! { time "$build/bin/$target" -max_total_time="$seconds" "${length[@]}" \
      -rss_limit_mb=2048 -timeout=10 -detect_leaks=0 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" 2>&1 | tee "$log"; } 2> "$cpu_file"; then
    echo "fuzz: $target failed; see $artifacts/" >&2
    status=1
  fi
  if [ $long -eq 1 ]; then
    # Keeps only the inputs that add coverage.
    merged="$build/fuzz-corpus/$target.merged"
    rm -rf "$merged"
    mkdir -p "$merged"
    if "$build/bin/$target" -merge=1 -rss_limit_mb=2048 -timeout=10 \
        -detect_leaks=0 "$merged" "$corpus" > "$build/fuzz-logs/$target.merge.log" 2>&1; then
      rm -rf "$corpus"
      mv "$merged" "$corpus"
    else
      echo "fuzz: merging the corpus of $target failed; kept as it was" >&2
      rm -rf "$merged"
      status=1
    fi
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  cpu_speed=$(perl -e '
    my ($runs, $file) = @ARGV;
    open(my $f, "<", $file) or exit;
    my ($user, $system) = split " ", (grep { /^[\d.]+ [\d.]+$/ } <$f>)[-1] // "";
    printf "%d", $runs / ($user + $system) if $runs && defined $system && $user + $system > 0;
  ' "${runs:-0}" "$cpu_file")
  files=$(find "$corpus" -type f | wc -l)
  bytes=$(du -sk --apparent-size "$corpus" | cut -f1)
  summary+=("$(printf '%-24s %12s %10s %12s %8s %9s' "$target" "${runs:--}" "${speed:--}" \
    "${cpu_speed:--}" "$files" "${bytes} KiB")")
done

echo
echo "=== fuzz summary ($([ $long -eq 1 ] && echo "--long $hours h" || echo "${seconds} s each")," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)) ==="
printf '%-24s %12s %10s %12s %8s %9s\n' target runs exec/s "exec/cpu-s" corpus size
printf '%s\n' "${summary[@]}"
exit $status
