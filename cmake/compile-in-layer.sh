#!/usr/bin/env bash
# The compiler launcher of every layer's code: compiles one source, then holds
# what the compiler actually read (its dependency file) to the layer's rules.
# The layer's include root already hides the folders it may not use; this
# catches what a path written relative to a file can still reach:
#   - every file of the source tree it read lies in a folder the layer may
#     use, and was reached without "../";
#   - a source in an audio/ folder is audio-thread code: it read no header
#     that offers locks, threads or waits, however it came in (<future>
#     brings <mutex>), and not engine/engine.h, the loader's side of the
#     engine. Audio-thread code takes AudioEngine (engine/audio_engine.h).
# On a finding the object is removed, so the next build compiles it again.
#
# usage: compile-in-layer.sh SOURCE_DIR BINARY_DIR LAYER FOLDERS -- COMPILER ARGS...
#   FOLDERS: the folders the layer may read, comma-separated
set -uo pipefail
src=$1 bin=$2 layer=$3 folders=",$4,"
shift 5

"$@" || exit

depfile="" object="" source="" previous=""
for arg in "$@"; do
  case $previous in
    -MF) depfile=$arg ;;
    -o) object=$arg ;;
    -c) source=$arg ;;
  esac
  previous=$arg
done
if [[ -z $depfile || ! -f $depfile ]]; then
  echo "compile-in-layer.sh: no dependency file for $source (the rules need -MD -MF)" >&2
  exit 1
fi

audio_forbidden=" mutex shared_mutex thread condition_variable future stop_token semaphore latch barrier "
relative=${source#"$src"/}
relative=${relative#"$bin"/}
audio=0
[[ /$relative == */audio/* ]] && audio=1

failed=0
finding() {
  echo "$source: error: $*" >&2
  failed=1
}

# The dependency file: "object: source header header \" lines.
read -r -d '' -a deps < <(sed -e 's/\\$//' "$depfile"; printf '\0')
project=()
for dep in "${deps[@]:2}"; do
  [[ $dep == /* ]] || dep=$PWD/$dep
  case $dep in
    "$src"/* | "$bin"/*) project+=("$dep") ;;
    *)
      if ((audio)) && [[ $audio_forbidden == *" ${dep##*/} "* ]]; then
        finding "audio-thread code may not see locks, threads or waits: it reads <${dep##*/}> ($dep)"
      fi
      ;;
  esac
done

if ((${#project[@]})); then
  mapfile -t real < <(realpath -m -- "${project[@]}")
  for i in "${!project[@]}"; do
    dep=${project[$i]} path=${real[$i]}
    [[ $path == "$src"/* && $path != "$bin"/* ]] || continue
    file=${path#"$src"/}
    folder=${file%%/*}
    if [[ $folders != *",$folder,"* ]]; then
      finding "$layer/ may not use $folder/: it reads $file"
    elif [[ $dep == */../* ]]; then
      finding "$file is reached through \"../\" ($dep): name it from its folder"
    fi
    if ((audio)) && [[ $file == engine/engine.h ]]; then
      finding "audio-thread code reads engine/engine.h: take AudioEngine (engine/audio_engine.h) or its groups"
    fi
  done
fi

if ((failed)); then
  rm -f -- "$object" "$depfile"
  exit 1
fi
