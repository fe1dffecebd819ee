# Sourced inside a private user, network and mount namespace: three network
# namespaces (node, friend, flood) on one bridge, as three machines on one
# network, each with a link-local address SUBNET.1 to SUBNET.3 on its veth
# v<name> and multicast on.
#   threeHosts SUBNET      (for example threeHosts 10.77.0)
threeHosts() {
  mount -t tmpfs none /run && mkdir -p /run/netns
  ip link add br0 type bridge
  ip link set br0 type bridge mcast_snooping 0
  ip link set br0 up
  i=1
  for ns in node friend flood; do
    ip netns add $ns
    ip link add v$ns type veth peer name b$ns
    ip link set b$ns master br0
    ip link set b$ns up
    ip link set v$ns netns $ns
    ip -n $ns link set lo up
    ip -n $ns addr add "$1.$i/24" dev v$ns
    ip -n $ns link set v$ns multicast on
    ip -n $ns link set v$ns up
    i=$((i + 1))
  done
}
