# SPDX-License-Identifier: MIT
# Sourced by the CI scripts: cpu_seconds prints the processor seconds, user
# and system, of the script's finished child processes (its cutime and
# cstime, in Linux's clock ticks of 1/100 s).  On N cores a step takes at
# least its processor time over N.
cpu_seconds() {
    local stat
    read -r -a stat </proc/$$/stat
    echo $(((stat[15] + stat[16]) / 100))
}
