// Regenerates the range tables of src/base/unicode.cpp:
//     rustc -O scripts/gen_unicode_tables.rs -o /tmp/gen && /tmp/gen
// Rust's char::is_alphabetic and char::is_numeric are the reference for
// which characters count as letters and digits in type texts.
fn ranges(pred: fn(char) -> bool) -> Vec<(u32, u32)> {
    let mut out: Vec<(u32, u32)> = Vec::new();
    for cp in 0x80u32..=0x10FFFF {
        if let Some(c) = char::from_u32(cp) {
            if pred(c) {
                match out.last_mut() {
                    Some(r) if r.1 + 1 == cp => r.1 = cp,
                    _ => out.push((cp, cp)),
                }
            }
        }
    }
    out
}

fn main() {
    let v = char::UNICODE_VERSION;
    println!("// Unicode {}.{}.{}", v.0, v.1, v.2);
    let tables: [(&str, fn(char) -> bool); 2] =
        [("alphabetic", char::is_alphabetic), ("numeric", char::is_numeric)];
    for (name, pred) in tables {
        let r = ranges(pred);
        println!("constexpr Range {}_ranges[] = {{", name);
        let mut line = String::from("   ");
        for (a, b) in r {
            let item = format!(" {{0x{:X}, 0x{:X}}},", a, b);
            if line.len() + item.len() > 100 {
                println!("{}", line);
                line = String::from("   ");
            }
            line.push_str(&item);
        }
        if !line.trim().is_empty() {
            println!("{}", line);
        }
        println!("}};");
        println!();
    }
}
