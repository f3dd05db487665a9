/*
 * Walks the network's slaves in order over one LssMaster and collects a text for each slave that
 * gets no node id, keyed by its index. An LssError during the exchange becomes that slave's entry,
 * and the loop goes on with the next one. Slaves without LSS or with boot switched off are passed
 * over and get no entry.
 */
#include "boot/lss_assignment.h"

#include "tavikcan/master/lss_error.h"
#include "tavikcan/master/lss_master.h"
#include "tavikcan/master/lss_timing.h"

namespace Tavik::Metrology::Can::TavikCan::Master {

std::map<std::size_t, std::string> AssignByLss(FrameLink& link, const NetworkDescription& network,
                                               const std::function<void(std::size_t)>& progress) {
    std::map<std::size_t, std::string> failures;
    LssTimeouts timeouts = DefaultLssTimeouts(network.master.bitRate);
    // A positive time in the network file replaces the step timeout alone; 0 keeps the default for
    // the bit rate.
    if (network.master.lssStepTimeout > 0) {
        timeouts.step = std::chrono::milliseconds(network.master.lssStepTimeout);
    }
    LssMaster lss(link, timeouts);
    for (std::size_t i = 0; i < network.slaves.size(); ++i) {
        const SlaveDescription& slave = network.slaves[i];
        if (!slave.lss || !slave.boot) {
            continue;
        }
        if (progress) {
            progress(i);
        }
        const ExpectedIdentity& expected = slave.identity;
        // Only an absent number fails here. A value of 0 counts as given, although the identity
        // check of the boot skips it.
        if (!expected.vendorId || !expected.productCode || !expected.revision || !expected.serial) {
            failures[i] =
                "LSS needs the whole identity (vendor, product, revision, serial) to find the node";
            continue;
        }
        LssIdentity identity;
        identity.vendorId = *expected.vendorId;
        identity.productCode = *expected.productCode;
        identity.revisionNumber = *expected.revision;
        identity.serialNumber = *expected.serial;
        try {
            lss.SwitchSelective(identity);
            lss.ConfigureNodeId(slave.nodeId);
            lss.SwitchGlobal(LssMaster::Mode::kWaiting);
        } catch (const LssError& e) {
            failures[i] = std::string("LSS assignment of node id ") + std::to_string(slave.nodeId) +
                          ": " + e.what();
            // Leave no slave in configuration state for the next one.
            lss.SwitchGlobal(LssMaster::Mode::kWaiting);
        }
    }
    return failures;
}

}  // namespace Tavik::Metrology::Can::TavikCan::Master
