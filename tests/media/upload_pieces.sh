# An upload as a host receives it, put together from a browser recording
# and the sizes of the pieces MediaRecorder handed over (record.py --blobs):
# the host appends pieces as they come, so one may be lost, sent twice or
# come out of order. Sourced by make_inputs.sh and bench/upload_seams.sh.

upload_from() {  # recording blobs: the recording the pieces are cut from
  upload_recording=$1
  mapfile -t upload_blob_sizes <"$2"
  upload_blob_starts=(0)
  local i
  for ((i = 0; i < ${#upload_blob_sizes[@]}; ++i)); do
    upload_blob_starts+=($((upload_blob_starts[i] + upload_blob_sizes[i])))
  done
  upload_last_piece=$((${#upload_blob_sizes[@]} - 1))
}

piece() {  # n: the n-th piece's bytes
  dd if="$upload_recording" iflag=skip_bytes,count_bytes skip="${upload_blob_starts[$1]}" \
     count="${upload_blob_sizes[$1]}" bs=64k status=none
}

upload() {  # output pieces...
  local name=$1 n
  shift
  for n in "$@"; do piece "$n" || return 1; done >"$name"
}

faulty_upload() {  # output fault k: the whole upload but for one fault at piece k
  local k=$3 last=$upload_last_piece
  case $2 in
    whole) upload "$1" $(seq 0 $last) ;;
    lost) upload "$1" $(seq 0 $((k - 1))) $(seq $((k + 1)) $last) ;;
    twice) upload "$1" $(seq 0 "$k") $(seq "$k" $last) ;;
    swapped) upload "$1" $(seq 0 $((k - 1))) $((k + 1)) "$k" $(seq $((k + 2)) $last) ;;
    *) echo "faulty_upload: no fault $2" >&2; return 1 ;;
  esac
}
