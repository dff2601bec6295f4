# The guest's kernel and initramfs, shared by scripts/guest_test and
# scripts/power_cut_test: Debian's kernel and busybox (fetched once with
# apt-get download, not installed), the init of scripts/lib/guest_init and the
# modules both tests need, with what they need, in the order to load them.
# Sourced from the work tree's root, after a `cannot` function is defined.
#
#   guest_check CACHE TOOL... -- PROGRAM...
#                          the host's tools, the programs in build/ and a GB
#                          free in CACHE, or `cannot` says what is missing
#   guest_image CACHE      makes CACHE/vmlinuz and CACHE/initrd.gz when
#                          missing or older than their sources; sets
#                          guest_accel (kvm when the host really offers it,
#                          else tcg)
#   guest_boot CACHE SECONDS APPEND [QEMU_ARGUMENT...]
#                          boots that image for at most SECONDS, with the
#                          kernel's command line APPEND, the guest's console
#                          on standard output and the host's root and the
#                          work tree shared read-only (scripts/lib/guest_init
#                          mounts them); exits as timeout does

guest_check() {
  local cache=$1 tool program
  shift
  # The guest runs the host's own Xvfb and xdotool through the shared root.
  for tool in qemu-system-x86_64 cpio apt-get dpkg-deb Xvfb xdotool; do
    command -v "$tool" >/dev/null || cannot "$tool is missing (scripts/setup --test installs it)"
  done
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do
    command -v "$1" >/dev/null || cannot "$1 is missing (scripts/setup --test installs it)"
    shift
  done
  [ "$#" -eq 0 ] || shift
  for program in "$@"; do
    [ -x "build/$program" ] || cannot "build/$program is missing (scripts/build --test makes it)"
  done
  mkdir -p "$cache"
  local avail_kb
  avail_kb=$(df --output=avail -k "$cache" | tail -n 1)
  [ "$avail_kb" -ge 1048576 ] || cannot "less than 1 GB free in $cache"
}

guest_boot() {
  local cache=$1 seconds=$2 append=$3
  shift 3
  timeout "$seconds" qemu-system-x86_64 -accel "$guest_accel" -m 2048 -smp 2 -nodefaults \
    -no-reboot -display none -monitor none \
    -kernel "$cache/vmlinuz" -initrd "$cache/initrd.gz" \
    -append "console=ttyS1 panic=-1 quiet loglevel=3 btroot=$(pwd) $append" \
    -serial null -serial stdio "$@" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$(pwd)",mount_tag=btroot,security_model=none,readonly=on,multidevs=remap \
    </dev/null
}

guest_image() {
  local cache=$1
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
      awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
  }
  local kernel
  kernel=$(kernel_package)
  if [ -z "$kernel" ]; then
    "${sudo[@]}" apt-get update -q >/dev/null
    kernel=$(kernel_package)
  fi
  [ -n "$kernel" ] || cannot "no linux-image-amd64 in the package lists"
  local debs=$cache/debs package
  mkdir -p "$debs"
  for package in "$kernel" busybox-static; do
    if ! ls "$debs/${package}_"*.deb >/dev/null 2>&1; then
      (cd "$debs" && apt-get download -q "$package" >/dev/null 2>&1) ||
        cannot "apt-get download $package failed"
    fi
  done

  local initrd=$cache/initrd.gz
  if [ ! -s "$initrd" ] || [ scripts/lib/guest_init -nt "$initrd" ] ||
    [ scripts/lib/guest_image.sh -nt "$initrd" ]; then
    local unpacked=$cache/unpacked deb
    rm -rf "$unpacked" "$cache/initramfs"
    mkdir -p "$unpacked" "$cache/initramfs/bin" "$cache/initramfs/modules"
    for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$unpacked"; done
    cp "$unpacked"/boot/vmlinuz-* "$cache/vmlinuz"
    cp "$unpacked/bin/busybox" "$cache/initramfs/bin/busybox"
    cp scripts/lib/guest_init "$cache/initramfs/init"

    declare -A module_path=()
    local ko name
    while IFS= read -r ko; do
      name=$(basename "$ko" .ko)
      module_path[${name//-/_}]=$ko
    done < <(find "$unpacked/lib/modules" -name '*.ko')
    declare -A loaded=()
    local order=()
    load() {
      local name=${1//-/_} dep
      [ -n "${loaded[$name]:-}" ] && return
      loaded[$name]=1
      [ -n "${module_path[$name]:-}" ] || return 0  # built into the kernel
      for dep in $(tr '\0' '\n' <"${module_path[$name]}" | sed -n 's/^depends=//p' | tr ',' ' '); do
        load "$dep"
      done
      cp "${module_path[$name]}" "$cache/initramfs/modules/"
      order+=("$(basename "${module_path[$name]}")")
    }
    # The serial drivers and their USB plumbing (scripts/guest_test); the
    # virtio disk and ext4 with the checksum it asks for by name
    # (scripts/power_cut_test).
    local m
    for m in virtio_pci 9pnet_virtio 9p configfs dummy_hcd libcomposite usb_f_fs usb_f_acm usbmon \
      ftdi_sio pl2303 ch341 cp210x cdc_acm virtio_blk crc32c_generic ext4; do
      load "$m"
    done
    printf '%s\n' "${order[@]}" >"$cache/initramfs/modules/order"
    (cd "$cache/initramfs" && find . | cpio -o -H newc --quiet | gzip -1) >"$initrd.part"
    mv "$initrd.part" "$initrd"
    rm -rf "$unpacked"
  fi

  guest_accel=tcg
  if [ -w /dev/kvm ] && grep -qE '^flags.*\b(vmx|svm)\b' /proc/cpuinfo; then guest_accel=kvm; fi
}
