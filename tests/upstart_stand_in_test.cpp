#include "machine_root.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// The stand-in Upstart (tools/upstart-stand-in) where it must act as the
// real init does, since the agent's and the packages' tests lean on it.
namespace {

// A start during a stop's kill timeout waits for the old process to end
// and then runs one new one: never two at once. The stop it overtook
// answers at once, successfully. Status names each state on the way.
TEST(UpstartStandIn, StartDuringTheKillTimeoutKeepsOneProcess)
{
    MachineRoot root;
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
mkdir -p /etc/init
printf 'kill timeout 300\nscript\n  trap "" TERM\n  exec sleep 600\nend script\n' >/etc/init/j.conf
boot_upstart
status_of() { initctl status j | sed 's/process [0-9]*/process N/'; }
job_pid() { line=$(initctl status j); echo "${line##*, process }"; }
sleepers() { pgrep -c -f '^sleep 600$' || true; }
initctl start j >/dev/null
old=$(job_pid)
initctl stop j >/tmp/stop.out 2>&1 &
stopper=$!
await 100 'the kill' '[ "$(status_of)" = "j stop/killed, process N" ]'
initctl start j >/tmp/start.out 2>&1 &
starter=$!
await 100 'the start' '[ "$(status_of)" = "j start/killed, process N" ]'
wait "$stopper"; echo "stop: $?"
sed 's/process [0-9]*/process N/' /tmp/stop.out
echo "while the old runs: $(sleepers) processes"
kill -KILL "$old"
wait "$starter"; echo "start: $?"
sed 's/process [0-9]*/process N/' /tmp/start.out
new=$(job_pid)
[ "$new" != "$old" ] && ! kill -0 "$old" 2>/dev/null && echo "the old one is gone"
echo "after: $(sleepers) processes"
)sh");
    EXPECT_EQ(run.out, "stop: 0\n"
                       "j start/killed, process N\n"
                       "while the old runs: 1 processes\n"
                       "start: 0\n"
                       "j start/running, process N\n"
                       "the old one is gone\n"
                       "after: 1 processes\n")
        << run.err;
}

// While the pre-start runs, status says so and names its process; a
// pre-start given by exec runs too.
TEST(UpstartStandIn, StatusDuringThePreStart)
{
    MachineRoot root;
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
mkdir -p /etc/init
mkfifo /run/go
printf 'pre-start script\n  read -r word </run/go\n  echo "$word" >/tmp/pre-start\nend script\nexec sleep 600\n' >/etc/init/j.conf
printf 'pre-start exec touch /tmp/exec-ran\nexec sleep 600\n' >/etc/init/e.conf
boot_upstart
initctl start j >/tmp/start.out &
starter=$!
await 100 'the pre-start' 'initctl status j | grep -qx "j start/pre-start, process [0-9]*"'
echo went >/run/go
wait "$starter"
sed 's/process [0-9]*/process N/' /tmp/start.out
cat /tmp/pre-start
initctl start e >/dev/null && ls /tmp/exec-ran
)sh");
    EXPECT_EQ(run.out, "j start/running, process N\nwent\n/tmp/exec-ran\n") << run.err;
}

// A stop during the pre-start waits until the pre-start has ended, while
// the start that waited answers at once with the state the stop left. A
// job's own bare stop in its pre-start answers at once, or it would wait
// for itself.
TEST(UpstartStandIn, StopDuringThePreStartWaitsForIt)
{
    MachineRoot root;
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
mkdir -p /etc/init
mkfifo /run/go
printf 'pre-start script\n  read -r word </run/go\nend script\nexec sleep 600\n' >/etc/init/j.conf
printf 'pre-start script\n  stop; exit 0\nend script\nexec sleep 600\n' >/etc/init/own.conf
boot_upstart
numbered() { sed 's/process [0-9]*/process N/' "$@"; }
initctl start j >/tmp/start.out 2>&1 &
starter=$!
await 100 'the pre-start' 'initctl status j | grep -qx "j start/pre-start, process [0-9]*"'
initctl stop j >/tmp/stop.out 2>&1 &
stopper=$!
await 100 'the start to answer' '[ -s /tmp/start.out ]'
wait "$starter"; echo "start: $?"
numbered /tmp/start.out
[ -s /tmp/stop.out ] || echo "the stop waits"
echo went >/run/go
wait "$stopper"; echo "stop: $?"
cat /tmp/stop.out
initctl start own | numbered
await 100 'the own stop to end the job' '[ "$(initctl status own)" = "own stop/waiting" ]'
)sh");
    EXPECT_EQ(run.out, "start: 0\n"
                       "j stop/pre-start, process N\n"
                       "the stop waits\n"
                       "stop: 0\n"
                       "j stop/waiting\n"
                       "own stop/pre-start, process N\n")
        << run.err;
}

struct Respawn {
    const char *name;
    const char *limit;  // the job's respawn limit stanza, if any
    int runs;           // its main process's runs before it stays stopped; 0: no limit
};

void PrintTo(const Respawn &respawn, std::ostream *out)
{
    *out << respawn.name;
}

class UpstartStandInRespawn : public testing::TestWithParam<Respawn> {};

// A main process that ends at once, counted as the real init counts: with
// COUNT deaths allowed in the interval the job runs COUNT + 1 times. With
// no limit it keeps coming back until a stop (past 40 runs here).
TEST_P(UpstartStandInRespawn, StopsAtTheRealInitsCount)
{
    const Respawn &respawn = GetParam();
    MachineRoot root;
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
mkdir -p /etc/init
printf 'respawn\n%s\nscript\n  echo ran >>/tmp/runs\n  exit 1\nend script\n' "$LIMIT" >/etc/init/j.conf
boot_upstart
runs() { wc -l </tmp/runs; }
initctl start j >/dev/null
if [ "$RUNS" -gt 0 ]; then
  await 300 'the respawn limit' '[ "$(initctl status j)" = "j stop/waiting" ]'
  echo "$(runs) runs"
else
  await 300 '40 runs' '[ "$(runs)" -ge 40 ]'
  initctl stop j
fi
)sh",
                                    {{"LIMIT", respawn.limit}, {"RUNS", std::to_string(respawn.runs)}});
    EXPECT_EQ(run.out, respawn.runs > 0 ? std::to_string(respawn.runs) + " runs\n" : std::string("j stop/waiting\n"))
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(Limits, UpstartStandInRespawn,
                         testing::Values(Respawn{"TenInALongInterval", "respawn limit 10 300", 11},
                                         Respawn{"Three", "respawn limit 3 300", 4},
                                         Respawn{"Unlimited", "respawn limit unlimited", 0},
                                         Respawn{"CountZero", "respawn limit 0 5", 0},
                                         Respawn{"IntervalZero", "respawn limit 10 0", 0}),
                         [](const testing::TestParamInfo<Respawn> &param) { return std::string(param.param.name); });

// An administrator's NAME.override with "manual": the job's event no
// longer starts it, a start by hand still does, and once the override is
// gone the event starts it again. An override alone makes no job. Events
// match as the real init's do: "runlevel [2345]" wants the level as the
// event's value, and the stock rc-sysinit holds a filesystem event, so a
// waiting emit of it never answers.
TEST(UpstartStandIn, ManualOverrideKeepsTheEventFromStartingTheJob)
{
    MachineRoot root;
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
mkdir -p /etc/init
for job in a b; do printf 'start on filesystem or runlevel [2345]\nexec sleep 600\n' >/etc/init/$job.conf; done
boot_upstart
echo manual >/etc/init/a.override
echo manual >/etc/init/c.override
states() { initctl status a | cut -d, -f1; initctl status b | cut -d, -f1; }
initctl emit filesystem >/tmp/emit.out 2>&1 &
emitter=$!
await 100 'the event to start b' 'initctl status b | grep -q "^b start/running"'
states
initctl status c
initctl start a | cut -d, -f1
initctl stop a >/dev/null
rm /etc/init/a.override
initctl emit runlevel
initctl emit runlevel RUNLEVEL=1
initctl status a | cut -d, -f1
initctl emit runlevel RUNLEVEL=2 PREVLEVEL=N
initctl status a | cut -d, -f1
if [ -e "/proc/$emitter" ] && ! grep -qs '^State:.*Z' "/proc/$emitter/status"; then echo "the filesystem emit waits"; fi
)sh");
    EXPECT_EQ(run.out, "a stop/waiting\nb start/running\na start/running\na stop/waiting\na start/running\n"
                       "the filesystem emit waits\n")
        << run.err;
    EXPECT_NE(run.err.find("initctl: Unknown job: c"), std::string::npos) << run.err;
}

}  // namespace
