// Writes the plugin's Turtle description to the file named on the command
// line. The build runs it, so that the algorithm control lists exactly the
// adaptation algorithms this build has.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "dsp/canceller_registry.h"
#include "plugin/plugin_ports.h"

namespace {

// A control port: "lv2:InputPort" or "lv2:OutputPort" as `direction`.
std::string controlPort(const char* direction, int index, const char* symbol, const char* name,
                        const char* rest) {
  // Writes one port block: the opening bracket, the type line with `direction` and
  // lv2:ControlPort, then index, symbol and name, then `rest` as given, then the closing bracket
  // with no separator after it, so the caller appends " ,\n" or the final " .\n"; `rest` should be
  // whole lines indented four spaces, each ending in " ;".
  std::ostringstream port;
  port << "  [\n    a " << direction << " , lv2:ControlPort ;\n    lv2:index " << index
       << " ;\n    lv2:symbol \"" << symbol << "\" ;\n    lv2:name \"" << name << "\" ;\n"
       << rest << "  ]";
  return port.str();
}

// The only difference between these two wrappers is the direction the port block declares.
std::string controlIn(int index, const char* symbol, const char* name, const char* rest) {
  return controlPort("lv2:InputPort", index, symbol, name, rest);
}

std::string controlOut(int index, const char* symbol, const char* name, const char* rest) {
  return controlPort("lv2:OutputPort", index, symbol, name, rest);
}

// The algorithm control is an integer enumeration from 0 to the last index of builtInCancellers(),
// one scale point per algorithm labelled with its name; with three algorithms, for example, the
// maximum is 2 and the values are 0, 1 and 2, the same range the plugin's followControls() rounds
// and clamps the port to.
std::string algorithmPort() {
  const auto algorithms = howl::builtInCancellers();
  std::ostringstream rest;
  rest << "    lv2:portProperty lv2:integer , lv2:enumeration ;\n"
       << "    lv2:default 0 ;\n    lv2:minimum 0 ;\n    lv2:maximum " << algorithms.size() - 1
       << " ;\n    lv2:scalePoint";
  // The first scale point follows "lv2:scalePoint" after a space and each later one after a comma
  // and a newline indented six, so two algorithms give "[ ... rdf:value 0 ] ,\n      [ ...
  // rdf:value 1 ] ;".
  for (std::size_t i = 0; i < algorithms.size(); ++i) {
    rest << (i == 0 ? " " : " ,\n      ") << "[ rdfs:label \"" << algorithms[i]->name
         << "\" ; rdf:value " << i << " ]";
  }
  rest << " ;\n";
  // The string from rest.str() lives until the end of this full expression, and controlPort() has
  // copied it into its own stream by then, so passing its c_str() is sound.
  return controlIn(howl::lv2::kAlgorithm, "algorithm", "Adaptation algorithm", rest.str().c_str());
}

// Emits the prefixes, the plugin's subject and then every port in the index order of the Port
// enum: the two audio ports spelled out inline, the controls through controlIn() and controlOut(),
// joined by " ,\n" and closed by " .\n". An index written here comes from the enum, so reordering
// the enum renumbers the ports here too; the restarts maximum 16777216 is 2^24, the largest range
// in which a float output still holds every integer.
std::string pluginTurtle() {
  using namespace howl::lv2;
  std::ostringstream ttl;
  ttl << "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
         "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
         "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
         "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
         "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
         "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
         "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
         "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n"
      << "<" << kPluginUri << ">\n"
      << "  a lv2:Plugin , lv2:UtilityPlugin ;\n"
         "  doap:name \"Howling canceller\" ;\n"
         "  rdfs:comment \"Cancels acoustic feedback between a loudspeaker and the microphone "
         "that feeds it: learns the path with a 2048-tap adaptive filter at 8 kHz, subtracts it "
         "and shifts the rest up by 5 Hz. 48 kHz only.\" ;\n"
         "  lv2:minorVersion 1 ;\n  lv2:microVersion 0 ;\n"
         "  lv2:optionalFeature lv2:hardRTCapable , urid:map , log:log , work:schedule ;\n"
         "  lv2:extensionData state:interface , work:interface ;\n"
         "  lv2:port\n"
      << "  [\n    a lv2:InputPort , lv2:AudioPort ;\n    lv2:index " << kMicrophone
      << " ;\n    lv2:symbol \"microphone\" ;\n    lv2:name \"Microphone\" ;\n  ] , [\n"
      << "    a lv2:OutputPort , lv2:AudioPort ;\n    lv2:index " << kLoudspeaker
      << " ;\n    lv2:symbol \"loudspeaker\" ;\n    lv2:name \"Loudspeaker\" ;\n  ] ,\n"
      << controlOut(kLatency, "latency", "Latency",
                    "    lv2:designation lv2:latency ;\n"
                    "    lv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
                    "    units:unit units:frame ;\n"
                    "    lv2:minimum 0 ;\n    lv2:maximum 5 ;\n")
      << " ,\n"
      << controlIn(kEnabled, "enabled", "Enabled",
                   "    lv2:designation lv2:enabled ;\n"
                   "    lv2:portProperty lv2:toggled ;\n"
                   "    lv2:default 1 ;\n    lv2:minimum 0 ;\n    lv2:maximum 1 ;\n")
      << " ,\n"
      << controlIn(kAdapt, "adapt", "Adapt",
                   "    rdfs:comment \"Off: the taps are held (locked) and still cancel.\" ;\n"
                   "    lv2:portProperty lv2:toggled ;\n"
                   "    lv2:default 1 ;\n    lv2:minimum 0 ;\n    lv2:maximum 1 ;\n")
      << " ,\n"
      << controlIn(kReset, "reset", "Reset taps",
                   "    rdfs:comment \"Takes the taps back to where they started (the restored "
                   "state, else zero).\" ;\n"
                   "    lv2:portProperty lv2:toggled , pprops:trigger ;\n"
                   "    lv2:default 0 ;\n    lv2:minimum 0 ;\n    lv2:maximum 1 ;\n")
      << " ,\n"
      << algorithmPort() << " ,\n"
      << controlOut(kMargin, "margin", "Distance from feedback",
                    "    rdfs:comment \"Gain that could be added before the room howls without "
                    "the canceller: -20 log10 of the peak of the estimated path's response.\" ;\n"
                    "    units:unit units:db ;\n"
                    "    lv2:minimum -120 ;\n    lv2:maximum 120 ;\n")
      << " ,\n"
      << controlOut(kHowling, "howling", "Howling",
                    "    lv2:portProperty lv2:toggled ;\n"
                    "    lv2:minimum 0 ;\n    lv2:maximum 1 ;\n")
      << " ,\n"
      << controlOut(kRestarts, "restarts", "Restarts",
                    "    rdfs:comment \"Restarts of the signal path after it ran away.\" ;\n"
                    "    lv2:portProperty lv2:integer ;\n"
                    "    lv2:minimum 0 ;\n    lv2:maximum 16777216 ;\n")
      << " ,\n"
      << controlOut(kRingFrequency, "ring", "Ring frequency",
                    "    rdfs:comment \"Where the estimated path's response peaks: the room "
                    "rings there first.\" ;\n"
                    "    units:unit units:hz ;\n"
                    "    lv2:minimum 0 ;\n    lv2:maximum 4000 ;\n")
      << " .\n";
  return ttl.str();
}

}  // namespace

// Exactly one argument, the output path: 2 for wrong usage, 1 when the file cannot be written, 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.ttl\n", argv[0]);
    return 2;
  }
  // Binary mode writes the newlines unchanged; trunc replaces any file already at that path.
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << pluginTurtle();
  // Closing before the check makes a failed flush show in the stream's state, and a failed open
  // leaves it failed as well, so the one test below covers both.
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
