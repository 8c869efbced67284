// The devices of the sync group, in memory and in `devices`.
import { DEVICE_COLUMNS, deviceFromRow, deviceParams, type Device } from "@tarno/core/records";
import { upsertSql, type SqlAccess } from "./sql";

export interface DeviceRows {
  list(): Promise<Device[]>;
  upsert(device: Device): Promise<void>;
}

export class MemoryDevices implements DeviceRows {
  readonly rows = new Map<string, Device>();

  async list(): Promise<Device[]> {
    return [...this.rows.values()].map((device) => structuredClone(device));
  }

  async upsert(device: Device): Promise<void> {
    this.rows.set(
      device.id,
      structuredClone({ ...device, trustState: device.trustState ?? "trusted" }),
    );
  }
}

const UPSERT = upsertSql("devices", DEVICE_COLUMNS, "id");

export class SqlDevices implements DeviceRows {
  constructor(private readonly db: SqlAccess) {}

  async list(): Promise<Device[]> {
    return (await this.db.select("SELECT * FROM devices")).map(deviceFromRow);
  }

  async upsert(device: Device): Promise<void> {
    await this.db.execute(UPSERT, deviceParams(device));
  }
}
