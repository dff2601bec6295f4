# The port of each driver's cases (sourced by guest_steps.sh, after
# guest_fixtures.sh): the built-in UART in loopback, or an emulated adapter's
# gadget bound on dummy_hcd, with the handheld at its far end. group_up sets
# `driver`, `device` and `change` for the cases; group_down undoes it all.
# `change` is the line change that ends a transfer on the driver: "0 1" (CTS
# drops) or "1 0" (DSR drops, where there is no CTS).
driver=
device=
change=

# --- the built-in UART, in loopback ---

uart_up() {
  say "GUEST 8250: $device is bound to $(basename "$(readlink /sys/class/tty/ttyS0/device/driver)")"
  handheld_start loop "$device" || {
    echo "the loopback did not start"
    return 1
  }
  port_sharer="bt-guest-handhe (PID $handheld_pid)"
}
uart_down() {
  port_sharer=
  handheld_stop
}

# --- the USB drivers, each on its adapter on dummy_hcd ---

mount -t configfs none /sys/kernel/config 2>/dev/null
mount -t debugfs none /sys/kernel/debug 2>/dev/null

# Makes the gadget of one adapter and binds it, with the handheld's end
# running: FUNCTION is ffs.NAME (FunctionFS, CHIP emulated by
# bt-guest-handheld) or acm.usb0 (the kernel's ACM function). Sets `gadget`.
# A gadget of an earlier run is taken again as it is.
gadget_up() { # NAME VENDOR PRODUCT BCD FUNCTION CHIP
  gadget=/sys/kernel/config/usb_gadget/$1
  mkdir -p "$gadget/strings/0x409" "$gadget/configs/c.1" "$gadget/functions/$5" || return 1
  echo "$2" >"$gadget/idVendor"
  echo "$3" >"$gadget/idProduct"
  echo "$4" >"$gadget/bcdDevice"
  echo "Brenvik test" >"$gadget/strings/0x409/manufacturer"
  echo "$1 emulation" >"$gadget/strings/0x409/product"
  [ -e "$gadget/configs/c.1/$5" ] || ln -s "$gadget/functions/$5" "$gadget/configs/c.1/" || return 1
  case $5 in
    ffs.*)
      mkdir -p "/dev/ffs-$1"
      mountpoint -q "/dev/ffs-$1" || mount -t functionfs "${5#ffs.}" "/dev/ffs-$1" || return 1
      handheld_start "$6" "/dev/ffs-$1" || return 1
      ;;
    acm.*)
      # The gadget's tty; bound or not, it is there once the function is.
      handheld_start acm /dev/ttyGS0 || return 1
      ;;
  esac
  ls /sys/class/udc >"$gadget/UDC"
}

# Unbinds the gadget (the adapter is unplugged, if not yet) and ends the
# handheld, so that the next one can take the UDC.
gadget_down() {
  [ -n "${gadget:-}" ] || return 0
  echo "" >"$gadget/UDC" 2>/dev/null
  handheld_stop
  wait_for 10 test ! -e "$device"
  gadget=
}

tty_driver() { basename "$(readlink "/sys/class/tty/${device##*/}/device/driver")"; }

usb_up() { # VENDOR PRODUCT BCD FUNCTION [CHIP]
  gadget_up "${driver//_/-}" "$1" "$2" "$3" "$4" "${5:-}" || {
    echo "the emulated adapter did not start"
    return 1
  }
  wait_for 20 test -c "$device" || {
    echo "no $device: $(dmesg | grep -iE 'usb|serial|acm' | tail -n 3 | tr '\n' ' ')"
    return 1
  }
  say "GUEST $driver: $device is bound to $(tty_driver)"
}

group_up() { # DRIVER DEVICE CTS DSR [VENDOR PRODUCT BCD FUNCTION [CHIP]]
  driver=$1
  device=$2
  change="$3 $4"
  shift 4
  if [ "$driver" = 8250 ]; then uart_up; else usb_up "$@"; fi
}
group_down() {
  if [ "$driver" = 8250 ]; then uart_down; else gadget_down; fi
  driver=
  device=
  change=
}
