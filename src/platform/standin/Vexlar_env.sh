# Stand-in for the installation's environment script: sourced by a shell with its own path as
# $0. set_dhcp records the call beside the script (calls.jsonl) and stores the address mode
# through the system configuration tool stand-in in the same folder.
_standin_dir=$(dirname "$0")
set_dhcp() {
    printf '{"tool": "set_dhcp", "args": ["%s"]}\n' "$1" >> "$_standin_dir/calls.jsonl"
    "$_standin_dir/sysconfig" set ethmode_eth1 1
}
