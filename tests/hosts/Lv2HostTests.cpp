#include "HostTestSupport.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ht = cadenzor::hosttest;

namespace
{
static constexpr uint32_t minimumAtomCapacity = 8192;

/** urid:map and urid:unmap over a plain table. */
class UridTable
{
public:
    UridTable()
    {
        map.handle = this;
        map.map = [] (LV2_URID_Map_Handle handle, const char* uri)
        { return static_cast<UridTable*> (handle)->uridFor (uri); };
        unmap.handle = this;
        unmap.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid)
        { return static_cast<UridTable*> (handle)->uriFor (urid); };
    }

    LV2_URID uridFor (const char* uri)
    {
        const std::scoped_lock lock (mutex);
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);

        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    const char* uriFor (LV2_URID urid)
    {
        const std::scoped_lock lock (mutex);
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    LV2_URID_Map map {};
    LV2_URID_Unmap unmap {};

private:
    std::mutex mutex;
    std::deque<std::string> uris; // a deque keeps the handed-out strings where they are
};

/** The block sizes and rate a host promises at instantiation, as atoms in the options feature. */
class HostOptions
{
public:
    HostOptions (UridTable& urids, uint32_t sequenceCapacity)
        : sequenceSize ((int32_t) sequenceCapacity)
    {
        const auto intType = urids.uridFor (LV2_ATOM__Int);
        const auto option = [&] (const char* key, LV2_URID type, const void* value, uint32_t size)
        {
            return LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urids.uridFor (key), size, type, value };
        };

        options = { {
            option (LV2_BUF_SIZE__minBlockLength, intType, &minBlock, sizeof (int32_t)),
            option (LV2_BUF_SIZE__maxBlockLength, intType, &maxBlock, sizeof (int32_t)),
            option (LV2_BUF_SIZE__nominalBlockLength, intType, &maxBlock, sizeof (int32_t)),
            option (LV2_BUF_SIZE__sequenceSize, intType, &sequenceSize, sizeof (int32_t)),
            option (LV2_PARAMETERS__sampleRate, urids.uridFor (LV2_ATOM__Float), &rate, sizeof (float)),
            LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        } };
    }

    LV2_Options_Option* get() { return options.data(); }

private:
    const int32_t minBlock = 1;
    const int32_t maxBlock = ht::blockSize;
    const int32_t sequenceSize;
    const float rate = (float) ht::sampleRate;
    std::array<LV2_Options_Option, 6> options {};
};

/** Owns a lilv node and frees it. */
struct NodeDeleter
{
    void operator() (LilvNode* node) const { lilv_node_free (node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

/** The built bundle loaded into its own lilv world. */
class Lv2Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world = lilv_world_new();
        const Node bundle (lilv_new_uri (world, bundleUri().c_str()));
        lilv_world_load_bundle (world, bundle.get());

        const Node pluginUri (uri (CADENZOR_LV2_URI));
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUri.get());
        ASSERT_NE (plugin, nullptr) << CADENZOR_LV2_URI << " not found in " << bundleUri();

        // The parameter descriptions live in the plug-in's data file, which lilv reads lazily.
        lilv_world_load_resource (world, pluginUri.get());
    }

    void TearDown() override
    {
        lilv_world_free (world);
    }

    static std::string bundleUri()
    {
        // lilv wants the bundle directory as a file URI with a trailing slash.
        return "file://" + std::string (CADENZOR_LV2_PATH) + "/";
    }

    Node uri (const char* text) const { return Node (lilv_new_uri (world, text)); }

    uint32_t countPorts (const char* direction, const char* type) const
    {
        const Node directionNode (uri (direction)), typeNode (uri (type));
        return lilv_plugin_get_num_ports_of_class (plugin, directionNode.get(), typeNode.get(), nullptr);
    }

    bool isPortOfClass (const LilvPort* port, const char* portClass) const
    {
        const Node classNode (uri (portClass));
        return lilv_port_is_a (plugin, port, classNode.get());
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
};

/** A plug-in's saved state as a host keeps it in a project: each value under the URI of its key
    and type, so that another instance, with URIDs of its own, can be given it back. */
struct SavedState
{
    struct Value
    {
        std::string type;
        std::vector<char> bytes;
        uint32_t flags = 0;
    };
    std::map<std::string, Value> values;
};

/** One instance with every port connected: audio in blocks, parameters as patch:Set messages
    on the control sequence, the way a patch-aware LV2 host drives a JUCE plug-in. */
class Lv2Session
{
public:
    Lv2Session (LilvWorld* worldIn, const LilvPlugin* pluginIn)
        : world (worldIn)
        , plugin (pluginIn)
    {
        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        controlValues.resize (numPorts, 0.0f);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, controlValues.data());

        sequenceCapacity = minimumAtomCapacity;
        const Node minimumSize (lilv_new_uri (world, LV2_RESIZE_PORT__minimumSize));
        for (uint32_t i = 0; i < numPorts; ++i)
            if (Node size { lilv_port_get (plugin, lilv_plugin_get_port_by_index (plugin, i), minimumSize.get()) })
                sequenceCapacity = std::max (sequenceCapacity, (uint32_t) lilv_node_as_int (size.get()));
        sequenceCapacity = (sequenceCapacity + 7u) & ~7u; // whole 64-bit words

        options = std::make_unique<HostOptions> (urids, sequenceCapacity);
        mapFeature = { LV2_URID__map, &urids.map };
        unmapFeature = { LV2_URID__unmap, &urids.unmap };
        optionsFeature = { LV2_OPTIONS__options, options->get() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

        instance = lilv_plugin_instantiate (plugin, ht::sampleRate, features);
        if (instance == nullptr)
            return;

        audioIn.resize (numPorts);
        audioOut.resize (numPorts);
        atomIn.resize (numPorts);
        atomOut.resize (numPorts);
        for (uint32_t i = 0; i < numPorts; ++i)
            connectPort (i);

        lilv_instance_activate (instance);
    }

    ~Lv2Session()
    {
        if (instance == nullptr)
            return;

        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    bool isValid() const { return instance != nullptr && allPortsConnected; }
    float latency() const { return controlValues[lilv_plugin_get_latency_port_index (plugin)]; }

    /** What the latency port holds until the plug-in next writes it. */
    void setLatencyPort (float value) { controlValues[lilv_plugin_get_latency_port_index (plugin)] = value; }

    /** The latency port as it read after each run so far. */
    const std::vector<float>& latencyAfterEachRun() const { return latencies; }

    /** The plug-in's state, through its state interface, as a host saves a project. */
    SavedState save()
    {
        SavedState state;
        const auto* interface = stateInterface();
        if (interface == nullptr)
            return state;

        struct Store
        {
            UridTable& urids;
            SavedState& state;
        } store { urids, state };
        const LV2_State_Store_Function storeValue = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                                                        uint32_t type, uint32_t flags)
        {
            auto& self = *static_cast<Store*> (handle);
            const auto *keyUri = self.urids.uriFor (key), *typeUri = self.urids.uriFor (type);
            if (keyUri == nullptr || typeUri == nullptr)
                return LV2_STATE_ERR_UNKNOWN;

            const auto* bytes = static_cast<const char*> (value);
            self.state.values[keyUri] = { typeUri, { bytes, bytes + size }, flags };
            return LV2_STATE_SUCCESS;
        };
        const LV2_Feature* features[] { &mapFeature, &unmapFeature, nullptr };
        EXPECT_EQ (interface->save (lilv_instance_get_handle (instance), storeValue, &store, LV2_STATE_IS_POD, features),
                   LV2_STATE_SUCCESS);
        return state;
    }

    /** Gives the plug-in a saved state through its state interface, as a host opening a project
        does; between runs, never during one. */
    bool restore (const SavedState& state)
    {
        const auto* interface = stateInterface();
        if (interface == nullptr)
            return false;

        struct Retrieve
        {
            UridTable& urids;
            const SavedState& state;
        } retrieve { urids, state };
        const LV2_State_Retrieve_Function retrieveValue = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                                              uint32_t* flags) -> const void*
        {
            auto& self = *static_cast<Retrieve*> (handle);
            const auto* uri = self.urids.uriFor (key);
            const auto found = uri != nullptr ? self.state.values.find (uri) : self.state.values.end();
            if (found == self.state.values.end())
                return nullptr;

            if (size != nullptr)
                *size = found->second.bytes.size();
            if (type != nullptr)
                *type = self.urids.uridFor (found->second.type.c_str());
            if (flags != nullptr)
                *flags = found->second.flags;
            return found->second.bytes.data();
        };
        const LV2_Feature* features[] { &mapFeature, &unmapFeature, nullptr };
        return interface->restore (lilv_instance_get_handle (instance), retrieveValue, &retrieve, LV2_STATE_IS_POD, features)
               == LV2_STATE_SUCCESS;
    }

    /** Queues patch:Set messages, in plain units; the plug-in applies them at the start of the next run. */
    void setParameters (std::span<const ht::Setting> settings)
    {
        pendingSets.insert (pendingSets.end(), settings.begin(), settings.end());
    }

    ht::Channels process (const ht::Channels& input)
    {
        const auto numSamples = input[0].size();
        ht::Channels output;
        for (auto& channel : output)
            channel.resize (numSamples);

        for (size_t start = 0; start < numSamples; start += (size_t) ht::blockSize)
        {
            const auto n = std::min ((size_t) ht::blockSize, numSamples - start);
            for (size_t ch = 0; ch < ht::numChannels; ++ch)
                std::copy_n (input[ch].data() + start, n, audioIn[inputPorts[ch]].data());

            prepareAtomPorts();
            lilv_instance_run (instance, (uint32_t) n);
            latencies.push_back (latency());

            for (size_t ch = 0; ch < ht::numChannels; ++ch)
                std::copy_n (audioOut[outputPorts[ch]].data(), n, output[ch].data() + start);
        }
        return output;
    }

private:
    const LV2_State_Interface* stateInterface() const
    {
        return static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    }

    void connectPort (uint32_t index)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, index);
        const auto is = [&] (const char* portClass)
        {
            const Node classNode (lilv_new_uri (world, portClass));
            return lilv_port_is_a (plugin, port, classNode.get());
        };

        void* data = nullptr;
        if (is (LV2_CORE__AudioPort))
        {
            auto& buffers = is (LV2_CORE__InputPort) ? audioIn : audioOut;
            auto& order = is (LV2_CORE__InputPort) ? inputPorts : outputPorts;
            buffers[index].assign ((size_t) ht::blockSize, 0.0f);
            order.push_back (index);
            data = buffers[index].data();
        }
        else if (is (LV2_CORE__ControlPort))
        {
            data = &controlValues[index];
        }
        else if (is (LV2_ATOM__AtomPort))
        {
            auto& buffers = is (LV2_CORE__InputPort) ? atomIn : atomOut;
            buffers[index].assign (sequenceCapacity / sizeof (uint64_t), 0);
            data = buffers[index].data();
        }
        else
        {
            ADD_FAILURE() << "port " << lilv_node_as_string (lilv_port_get_symbol (plugin, port)) << " has a kind this host does not know";
            allPortsConnected = false;
            return;
        }
        lilv_instance_connect_port (instance, index, data);
    }

    void prepareAtomPorts()
    {
        for (auto& buffer : atomIn)
            if (! buffer.empty())
                writeInputSequence (buffer);

        // An output sequence starts each run as an empty chunk the size of the space it has.
        for (auto& buffer : atomOut)
        {
            if (buffer.empty())
                continue;
            auto* atom = reinterpret_cast<LV2_Atom*> (buffer.data());
            atom->type = urids.uridFor (LV2_ATOM__Chunk);
            atom->size = sequenceCapacity - (uint32_t) sizeof (LV2_Atom);
        }
        pendingSets.clear();
    }

    void writeInputSequence (std::vector<uint64_t>& buffer)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &urids.map);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (buffer.data()), sequenceCapacity);

        LV2_Atom_Forge_Frame sequenceFrame;
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
        for (const auto& s : pendingSets)
        {
            const auto property = std::string (CADENZOR_LV2_URI) + ":" + s.id;
            LV2_Atom_Forge_Frame objectFrame;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &objectFrame, 0, urids.uridFor (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids.uridFor (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urids.uridFor (property.c_str()));
            lv2_atom_forge_key (&forge, urids.uridFor (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, s.plain);
            lv2_atom_forge_pop (&forge, &objectFrame);
        }
        lv2_atom_forge_pop (&forge, &sequenceFrame);
    }

    LilvWorld* world;
    const LilvPlugin* plugin;
    UridTable urids;
    uint32_t sequenceCapacity = minimumAtomCapacity;
    std::unique_ptr<HostOptions> options;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    LilvInstance* instance = nullptr;
    bool allPortsConnected = true;

    std::vector<float> controlValues;
    std::vector<std::vector<float>> audioIn, audioOut;
    std::vector<std::vector<uint64_t>> atomIn, atomOut; // 64-bit words keep the atoms aligned
    std::vector<uint32_t> inputPorts, outputPorts;
    std::vector<ht::Setting> pendingSets;
    std::vector<float> latencies;
};
} // namespace

TEST_F (Lv2Host, BundleDescribesAStereoEffectThatReportsLatency)
{
    EXPECT_EQ (countPorts (LV2_CORE__InputPort, LV2_CORE__AudioPort), 2u);
    EXPECT_EQ (countPorts (LV2_CORE__OutputPort, LV2_CORE__AudioPort), 2u);

    ASSERT_TRUE (lilv_plugin_has_latency (plugin));
    const auto* latencyPort = lilv_plugin_get_port_by_index (plugin, lilv_plugin_get_latency_port_index (plugin));
    EXPECT_TRUE (isPortOfClass (latencyPort, LV2_CORE__OutputPort));
    EXPECT_TRUE (isPortOfClass (latencyPort, LV2_CORE__ControlPort));
    const Node reportsLatency (uri (LV2_CORE__reportsLatency));
    EXPECT_TRUE (lilv_port_has_property (plugin, latencyPort, reportsLatency.get()));

    const Node name (lilv_plugin_get_name (plugin));
    EXPECT_STREQ (lilv_node_as_string (name.get()), "Cadenzor");
}

TEST_F (Lv2Host, RequiresNoFeatureBeyondWhatThisHostProvides)
{
    const std::set<std::string> provided { LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength };
    auto* required = lilv_plugin_get_required_features (plugin);
    LILV_FOREACH (nodes, i, required)
    {
        const std::string feature = lilv_node_as_uri (lilv_nodes_get (required, i));
        EXPECT_EQ (provided.count (feature), 1u) << feature;
    }
    lilv_nodes_free (required);
}

TEST_F (Lv2Host, PublishesEveryParameterAsAWritablePatchProperty)
{
    // JUCE's LV2 client has no control port per parameter: each is an lv2:Parameter the host
    // sets with patch:Set, named by the plug-in URI and the parameter id.
    const Node pluginUri (uri (CADENZOR_LV2_URI)), writable (uri (LV2_PATCH__writable)),
        rdfType (uri (LILV_NS_RDF "type")), parameterClass (uri (LV2_CORE_PREFIX "Parameter")),
        label (uri (LILV_NS_RDFS "label"));

    for (const auto& p : ht::publishedParameters)
    {
        const Node property (uri ((std::string (CADENZOR_LV2_URI) + ":" + p.id).c_str()));
        EXPECT_TRUE (lilv_world_ask (world, pluginUri.get(), writable.get(), property.get())) << p.id;
        EXPECT_TRUE (lilv_world_ask (world, property.get(), rdfType.get(), parameterClass.get())) << p.id;

        const Node name (lilv_world_get (world, property.get(), label.get(), nullptr));
        ASSERT_NE (name, nullptr) << p.id;
        EXPECT_STREQ (lilv_node_as_string (name.get()), p.name) << p.id;
    }
}

TEST_F (Lv2Host, NeutralSettingsDelayTheInputByExactlyTheReportedLatency)
{
    Lv2Session session (world, plugin);
    ASSERT_TRUE (session.isValid());

    // The instance is prepared with the defaults when it is built, so neutral settings arrive
    // with the first run and glide in; half a second of silence lets them settle before the noise.
    static constexpr size_t settleSamples = (size_t) (ht::sampleRate / 2);
    static constexpr size_t noiseSamples = (size_t) ht::sampleRate;

    auto input = ht::makeStereoNoise (settleSamples + noiseSamples, 0.5f);
    for (auto& channel : input)
        std::fill_n (channel.begin(), settleSamples, 0.0f);

    session.setParameters (ht::neutralSettings);
    const auto output = session.process (input);

    EXPECT_EQ (session.latency(), (float) ht::latencyAt48k);
    for (size_t ch = 0; ch < input.size(); ++ch)
        EXPECT_LT (ht::maxDelayedError (input[ch], output[ch], ht::latencyAt48k), ht::delayTolerance) << "channel " << ch;
}

// A host opening a project builds the instance, gives it its saved state and reads the latency
// port after a run to align the track; some run the plug-in once before the state arrives. Either
// way the port must read the latency after every run from the first, and the audio must be late
// by exactly that much.
TEST_F (Lv2Host, ARestoredStateKeepsTheLatencyPortTrueOnEveryRun)
{
    static constexpr size_t settleSamples = (size_t) (ht::sampleRate / 2);
    static constexpr size_t noiseSamples = (size_t) ht::sampleRate;
    static constexpr float unwritten = -1.0f;

    SavedState neutral;
    {
        Lv2Session saving (world, plugin);
        ASSERT_TRUE (saving.isValid());
        saving.setParameters (ht::neutralSettings);
        saving.process (ht::makeStereoNoise ((size_t) ht::blockSize, 0.1f));
        neutral = saving.save();
        ASSERT_FALSE (neutral.values.empty());
    }

    auto input = ht::makeStereoNoise (settleSamples + noiseSamples, 0.5f);
    for (auto& channel : input)
        std::fill_n (channel.begin(), settleSamples, 0.0f);

    for (const auto runBeforeRestore : { false, true })
    {
        SCOPED_TRACE (runBeforeRestore ? "restored after a run" : "restored before the first run");
        Lv2Session session (world, plugin);
        ASSERT_TRUE (session.isValid());
        if (runBeforeRestore) // silence, so that nothing from before the restore is still in the delay
            session.process (ht::makeStereoNoise ((size_t) ht::blockSize, 0.0f));

        ASSERT_TRUE (session.restore (neutral));
        session.setLatencyPort (unwritten);
        const auto firstAfterRestore = session.latencyAfterEachRun().size();
        const auto output = session.process (input);

        const auto& latencies = session.latencyAfterEachRun();
        ASSERT_GT (latencies.size(), firstAfterRestore);
        for (auto run = firstAfterRestore; run < latencies.size(); ++run)
            ASSERT_EQ (latencies[run], (float) ht::latencyAt48k) << "run " << run - firstAfterRestore << " after the restore";

        // Neutral settings are a pure delay, where the defaults master: the state came back.
        for (size_t ch = 0; ch < input.size(); ++ch)
            EXPECT_LT (ht::maxDelayedError (input[ch], output[ch], ht::latencyAt48k), ht::delayTolerance) << "channel " << ch;
    }
}

TEST_F (Lv2Host, DefaultSettingsTurnNoiseIntoFiniteSound)
{
    Lv2Session session (world, plugin);
    ASSERT_TRUE (session.isValid());

    const auto output = session.process (ht::makeStereoNoise ((size_t) (2.0 * ht::sampleRate), 0.25f));

    EXPECT_EQ (session.latency(), (float) ht::latencyAt48k);
    for (const auto& channel : output)
    {
        EXPECT_TRUE (ht::allFinite (channel));
        EXPECT_GT (ht::rms (channel, (size_t) ht::latencyAt48k), 0.01);
    }
}

#ifdef CADENZOR_LV2_HELPER_PATH
// JUCE's LV2 manifest tool does what a host does when it scans and then drops the plug-in: it
// loads the library, opens and closes the editor (web view included), shuts the framework down
// and unloads it. Unloading while the browser engine's threads still ran crashed it about half the
// time, so one run proves little: the tool must come through every one of several.
TEST (Lv2Unload, AHostThatOpenedTheEditorSurvivesUnloadingThePlugIn)
{
    namespace fs = std::filesystem;
    const auto bundle = fs::temp_directory_path() / ("cadenzor-unload-" + std::to_string (::getpid())) / "Cadenzor.lv2";
    fs::create_directories (bundle.parent_path());
    // The tool writes the manifest beside the library: keep it away from the bundle other tests read.
    fs::copy (CADENZOR_LV2_PATH, bundle, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const auto library = (bundle / "libCadenzor.so").string();

    for (int run = 0; run < 12; ++run)
    {
        const char* argv[] = { CADENZOR_LV2_HELPER_PATH, library.c_str(), nullptr };
        pid_t child = 0;
        ASSERT_EQ (::posix_spawn (&child, argv[0], nullptr, nullptr, const_cast<char* const*> (argv), environ), 0);

        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
            << "run " << run << ": " << (WIFSIGNALED (status) ? "killed by signal " + std::to_string (WTERMSIG (status)) : "exit " + std::to_string (WEXITSTATUS (status)));
    }

    EXPECT_TRUE (fs::exists (bundle / "manifest.ttl"));
    fs::remove_all (bundle.parent_path());
}
#endif
