package com.zelvane.server.bridgetest;

import static com.zelvane.server.bridgetest.Bridge.*;
import static org.junit.jupiter.api.Assertions.*;

import com.zelvane.server.KivHostCallService;
import java.io.IOException;
import java.nio.file.*;
import java.util.*;
import org.junit.jupiter.api.Test;

/** The library's trace markers in the JVM, read back from the stand-in libcutils' file (tag on). */
class TraceTest {
    @Test
    void events_withTracingOn_showTheirSlicesInOrder() throws IOException {
        Path trace = Path.of(System.getenv("HOSTCALL_TRACE_FILE"));
        Files.deleteIfExists(trace);  // the library opens it at its first marker, in native_init
        KivHostCallService s = started();
        s.native_onLocaleChanged("en-US");
        s.native_onVolumeChanged(true, 3);
        s.native_setClipboardText("x");
        drain(s, false);  // the three tasks have ended: the sentinel's has begun
        // Per thread, counters aside: the worker by its name, the Java thread by its id.
        Map<String, List<String>> threads = new TreeMap<>();
        String pid = String.valueOf(ProcessHandle.current().pid());
        for (String line : Files.readAllLines(trace)) {
            int at = line.indexOf(": tracing_mark_write: ");
            if (at < 0) continue;
            List<String> marker = new ArrayList<>(List.of(line.substring(at + 22).split("\\|")));
            if (marker.get(0).equals("C") || !marker.remove(1).equals(pid)) continue;
            String task = line.substring(0, line.indexOf(" (")).trim();
            threads.computeIfAbsent(task.startsWith("hostcall-worker-") ? "worker" : task, t -> new ArrayList<>())
                    .add(String.join("|", marker));
        }
        List<String> worker = threads.remove("worker");
        assertNotNull(worker, "no marker on a thread named hostcall-worker: " + threads.keySet());
        assertEquals(List.of("B|hcallOnLocaleChangedRpc", "E", "F|native_onLocaleChanged|1",
                        "B|hcallOnVolumeChangedRpc", "E", "F|native_onVolumeChanged|2",
                        "B|hcallSetClipboardTextRpc", "E", "F|native_setClipboardText|3",
                        "B|hcallSetUsageStatsUpdateIntervalRpc"),
                worker.subList(0, Math.min(10, worker.size())));
        assertEquals(List.of(List.of("B|native_init", "B|xplLibInit", "E", "B|hcallLibInitGuest", "E",
                        "B|xthrPoolInit", "E", "E", "S|native_onLocaleChanged|1", "S|native_onVolumeChanged|2",
                        "S|native_setClipboardText|3", "S|native_setUsageStatsUpdateInterval|4")),
                new ArrayList<>(threads.values()), "the Java thread's");
    }
}
