import { channelLabel } from "../../core/format/channelLabels";
import { routingConnected, routingPress } from "../../core/panels/monitor";
import { useServices, useSession } from "../shell/services";
import "../../styles/panels.css";

/** Inputs down, outputs across: each output listens to one input or none. */
export function RoutingMatrix() {
  const { state } = useSession();
  const { session } = useServices();
  const outs = state.outputs;
  const ins = state.inputs;
  const inNames = state.inputChannelNames ?? [];
  const outNames = state.outputChannelNames ?? [];
  const press = (o: number, row: number | "unrouted") => {
    const value = routingPress(outs[o].inputIndex, row);
    const path = `outputs.${o}.inputIndex`;
    session.applyLocal(path, value);
    void session.commitMutation("setParameter", path, value);
  };
  const rows: (number | "unrouted")[] = [...ins.map((_, i) => i), "unrouted"];
  return (
    <div className="routing">
      {state.running && <p className="routing-note">Stop DSP to change routing.</p>}
      <div className="routing-scroll">
        <table className="routing-grid">
          <thead>
            <tr>
              <th className="routing-corner" scope="col">
                INPUT / OUTPUT
              </th>
              {outs.map((o) => (
                <th key={o.id} scope="col">
                  <span className="routing-name">{o.name}</span>
                  <span className="routing-label">{channelLabel("Output", Math.round(o.physicalChannel), outNames)}</span>
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => {
              const name = row === "unrouted" ? "Unrouted" : ins[row].name;
              return (
                <tr key={String(row)}>
                  <th scope="row">
                    <span className="routing-name">{name}</span>
                    {row !== "unrouted" && <span className="routing-label">{channelLabel("Input", Math.round(ins[row].physicalChannel), inNames)}</span>}
                  </th>
                  {outs.map((o, k) => {
                    const on = routingConnected(o.inputIndex, row);
                    return (
                      <td key={o.id}>
                        <button
                          type="button"
                          className={`routing-cell ${on ? "is-on" : ""}`}
                          aria-pressed={on}
                          aria-label={`${name} to ${o.name}`}
                          disabled={state.running}
                          onClick={() => press(k, row)}
                        >
                          <span className="routing-dot" aria-hidden="true" />
                        </button>
                      </td>
                    );
                  })}
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </div>
  );
}
